/*
 * Creates the four windows in their globals and wires them only once all exist; teardown deletes
 * them in the same order and nulls the globals.
 */
#include "Forms.h"

#include "Unit1.h"
#include "link/Unit2.h"
#include "portassign/Unit4.h"
#include "portdialog/Unit3.h"

void CreateForms()
{
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
    Form4 = new TForm4;
    // Only the main window ends the program when closed.
    Form2->setAttribute(Qt::WA_QuitOnClose, false);
    Form3->setAttribute(Qt::WA_QuitOnClose, false);
    Form4->setAttribute(Qt::WA_QuitOnClose, false);
    Form2->LiveTimer = Form1->Timer1;
    // Looks up the global Form3 at each call, so it must still exist then.
    Form2->PortSettingsSource = [] { return Form3->Settings(); };
}

void DestroyForms()
{
    delete Form1;
    delete Form2;
    delete Form3;
    delete Form4;
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Form4 = nullptr;
}
