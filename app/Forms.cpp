#include "Forms.h"

#include "Unit1.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

void CreateForms()
{
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
    // Only the main window ends the program when closed.
    Form2->setAttribute(Qt::WA_QuitOnClose, false);
    Form3->setAttribute(Qt::WA_QuitOnClose, false);
    Form2->LiveTimer = Form1->Timer1;
}

void DestroyForms()
{
    delete Form1;
    delete Form2;
    delete Form3;
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
}
