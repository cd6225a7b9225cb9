#pragma once
// The main window: picture, settings, commands and menu.

#include "platform/Controls.h"

#include <QMainWindow>

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    platform::TTimer *Timer1 = nullptr; // live capture cycle
    platform::TTimer *Timer2 = nullptr; // scheduled capture
};

extern TForm1 *Form1;
