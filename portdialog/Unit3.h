#pragma once
// The port settings dialog "COM".

#include <QLineEdit>
#include <QWidget>

class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);

    QLineEdit *Edit1 = nullptr; // port number, 1-19
    QLineEdit *Edit2 = nullptr; // bits per second
    QLineEdit *Edit3 = nullptr; // data bits
};

extern TForm3 *Form3;
