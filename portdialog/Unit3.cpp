#include "Unit3.h"

TForm3 *Form3 = nullptr;

TForm3::TForm3(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("COM"));
    Edit1 = new QLineEdit(QStringLiteral("3"), this);
    Edit2 = new QLineEdit(QStringLiteral("9600"), this);
    Edit3 = new QLineEdit(QStringLiteral("8"), this);
}
