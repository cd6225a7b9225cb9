#include "Forms.h"
#include "Unit1.h"

#include "platform/BlockingWait.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bravelko"));
    // The command sequences' pauses block the handlers, not the screen.
    platform::InstallBlockingSleep();

    CreateForms();
    Form1->show();
    return application.exec();
}
