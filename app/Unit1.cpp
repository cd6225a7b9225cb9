#include "Unit1.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Datenerfassung/auswertung - Bravelko Version 2.1"));
    Timer1 = new platform::TTimer(this, 20, true);
    Timer2 = new platform::TTimer(this, 1000, false);
}
