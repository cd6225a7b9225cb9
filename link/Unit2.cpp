#include "Unit2.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Datenfenster"));
    Edit1 = new QLineEdit(this);
    Edit1->hide();
    CheckBox1 = new QCheckBox(QStringLiteral("Verbindung steht"), this);
    CheckBox1->hide();
    Button1 = new QPushButton(QStringLiteral("Verbindung mit COM herstellen"), this);
    Button1->hide();
    Button5 = new QPushButton(QStringLiteral("Senden"), this);
    Button5->hide();
    Button3 = new QPushButton(QStringLiteral("Verbindung trennen"), this);
    Button3->hide();
    Timer1 = new platform::TTimer(this, 20, false);
    Memo3 = new QPlainTextEdit(this);
    Memo1 = new platform::TMemo(this);
}
