#pragma once
// The link window "Datenfenster": connection, poll, send, disconnect.

#include "platform/Controls.h"
#include "platform/TMemo.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Hidden controls that carry the link's state and operations.
    QLineEdit *Edit1 = nullptr;     // outgoing line
    QCheckBox *CheckBox1 = nullptr; // connected flag
    QPushButton *Button1 = nullptr; // connect
    QPushButton *Button5 = nullptr; // send
    QPushButton *Button3 = nullptr; // disconnect
    platform::TTimer *Timer1 = nullptr; // poll

    // Visible controls.
    QPlainTextEdit *Memo3 = nullptr; // sent lines
    platform::TMemo *Memo1 = nullptr; // received data

    // The main window's live capture timer, which connect enables and
    // disconnect disables. Wired at start-up.
    platform::TTimer *LiveTimer = nullptr;
};

extern TForm2 *Form2;
