#pragma once
// The main window: picture, settings, commands and menu.

#include "TImage.h"
#include "TOpenDialog.h"

#include "decode/Scanner.h"
#include "platform/Controls.h"
#include "platform/TMemo.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    // Controls. They hold the program's settings: every part of the program
    // reads them at the moment of use.
    TImage *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Edit2 = nullptr;        // save name
    QLabel *Label6 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *Edit1 = nullptr;        // phone number
    QPushButton *Button2 = nullptr;    // download one picture
    QLineEdit *Edit4 = nullptr;        // number of the picture to download
    QCheckBox *CheckBox1 = nullptr;    // show each written picture
    QCheckBox *CheckBox9 = nullptr;    // after a picture, download the next
    QCheckBox *CheckBox8 = nullptr;    // binary data
    QPushButton *Button3 = nullptr;    // dial
    QCheckBox *CheckBox6 = nullptr;    // scheduled capture on
    QLineEdit *Edit3 = nullptr;        // minutes between scheduled captures
    QLabel *Label7 = nullptr;
    QCheckBox *CheckBox5 = nullptr;    // no re-dialling
    QCheckBox *CheckBox7 = nullptr;    // continuous capture, live raw mode
    QPushButton *Button4 = nullptr;    // picture request
    QCheckBox *CheckBox2 = nullptr;    // flash
    QCheckBox *CheckBox3 = nullptr;    // direct
    QCheckBox *CheckBox4 = nullptr;    // large picture
    QPlainTextEdit *Memo2 = nullptr;   // description panel
    QLabel *Label9 = nullptr;          // credit label, brings the panel back
    QPushButton *Button1 = nullptr;    // hidden: conversion command
    QPushButton *Button6 = nullptr;    // hidden: live scan
    platform::TMemo *Memo1 = nullptr;  // hidden: the text the scans read
    TOpenDialog *OpenDialog1 = nullptr;
    platform::TTimer *Timer1 = nullptr; // live capture cycle
    platform::TTimer *Timer2 = nullptr; // scheduled capture

    // Main menu.
    QMenuBar *MainMenu1 = nullptr;
    QMenu *Datei1 = nullptr;
    QAction *Aufnahmeffnen1 = nullptr;
    QAction *Beenden1 = nullptr;
    QMenu *Aufnahme1 = nullptr;
    QAction *COM1 = nullptr;
    QAction *COMschlieen1 = nullptr;
    QAction *Listenansicht1 = nullptr;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Memo2Click();
    void Label9Click();
    void Aufnahmeffnen1Click();
    void Beenden1Click();
    void COM1Click();
    void COMschlieen1Click();
    void Listenansicht1Click();

    // Device control and acquisition (Acquisition.cpp).
    void Button2Click();   // download a stored picture
    void Button3Click();   // dial
    void Button4Click();   // picture request
    void Button6Click();   // live scan
    void Timer1Timer();    // live capture cycle
    void Timer2Timer();    // scheduled capture
    void CheckBox5Click();
    void CheckBox6Click();
    void CheckBox7Click();

    // The last picture the live scan wrote, for the status line.
    QString LastPictureName;
    qsizetype LastPictureSize = 0;
    quint64 BytesAtLastPicture = 0;

    // The display step of a written picture: with "Bild anzeigen" checked
    // (read now), the file is loaded into Image1; a file that doesn't load
    // leaves the picture shown before.
    void ShowPictureFile(const std::string &fileName);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();   // Unit1Controls.cpp
    void createMenu();       // Unit1Controls.cpp
    void wireEvents();
    void AfterImage(); // the after-image chain of the live scan

    // The live write failure shown and not yet mended.
    std::string m_liveFailure;
    // How far the live scan has gone through Memo1's text, valid while the
    // text has only grown (its edit count is still the one seen).
    decode::ScanProgress m_liveProgress;
    quint64 m_liveEdits = 0;
    class StatusLine *m_status = nullptr;
};

extern TForm1 *Form1;
