#pragma once
// The port settings dialog "COM": the three port settings as text. Nothing
// is checked here; the link asks for them (Settings()) whenever it connects.

#include "link/PortSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr; // port number, 1-19
    QLabel *Label2 = nullptr;
    QLineEdit *Edit2 = nullptr; // bits per second
    QLabel *Label3 = nullptr;
    QLineEdit *Edit3 = nullptr;     // data bits
    QPushButton *Button1 = nullptr; // "OK"

    void Button1Click();

    // The settings as the fields hold them now. Throws the conversion
    // error for a field that holds no number.
    PortSettings Settings() const;

private:
    void wire();
};

extern TForm3 *Form3;
