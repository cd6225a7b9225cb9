#include "Unit1.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

#include "platform/BlockingWait.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bravelko"));
    // The command sequences' pauses block the handlers, not the screen.
    platform::InstallBlockingSleep();

    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
    // Only the main window ends the program when closed.
    Form2->setAttribute(Qt::WA_QuitOnClose, false);
    Form3->setAttribute(Qt::WA_QuitOnClose, false);
    Form2->LiveTimer = Form1->Timer1;

    Form1->show();
    return application.exec();
}
