#include "Unit1.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
    Form2->LiveTimer = Form1->Timer1;
    Form1->show();
    const int result = application.exec();
    return result;
}
