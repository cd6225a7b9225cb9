#pragma once
// Steps on the link window (TForm2) that the suites share: connecting as
// its button does, and the capture files the connections left.

#include "link/Unit2.h"

#include <QDir>
#include <QStringList>
#include <QtTest>

// "Verbinden", as clicked; the link is up afterwards.
inline void ConnectLink()
{
    Form2->Button1->click();
    QVERIFY(Form2->CheckBox1->isChecked());
}

// The capture files in the current folder, by name.
inline QStringList CaptureFiles()
{
    return QDir::current().entryList({QStringLiteral("Mitschnitt_COM_*.txt")}, QDir::Files, QDir::Name);
}
