#pragma once
// The main window: picture, settings, commands and menu.

#include "AcquisitionState.h"
#include "TFolderDialog.h"
#include "TImage.h"
#include "TOpenDialog.h"

#include "decode/files/BlockWriter.h"
#include "decode/files/Journal.h"
#include "decode/Scanner.h"
#include "decode/files/Verdict.h"
#include "platform/Controls.h"
#include "platform/TMemo.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <string>

// What a conversion wrote, counted by verdict (Unit1.cpp).
struct ConversionTally;
// The status line below the client area (StatusLine.h).
class StatusLine;
// The block coming in, shown as far as it came (ArrivingPicture.h).
class ArrivingPicture;
// The window "Übersicht" (Overview.h).
class TOverview;
// The decode of a live picture off this thread (LiveJudge.h).
class LiveJudge;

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
    QLineEdit *Edit2 = nullptr; // save name
    QLabel *Label6 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *Edit1 = nullptr;     // phone number
    QPushButton *Button2 = nullptr; // download one picture
    QLineEdit *Edit4 = nullptr;     // number of the picture to download
    QCheckBox *CheckBox1 = nullptr; // show each written picture
    QCheckBox *CheckBox9 = nullptr; // after a picture, download the next
    QCheckBox *CheckBox8 = nullptr; // binary data
    QPushButton *Button3 = nullptr; // dial
    QCheckBox *CheckBox6 = nullptr; // scheduled capture on
    QLineEdit *Edit3 = nullptr;     // minutes between scheduled captures
    QLabel *Label7 = nullptr;
    QCheckBox *CheckBox5 = nullptr;   // no re-dialling
    QCheckBox *CheckBox7 = nullptr;   // continuous capture, live raw mode
    QPushButton *Button4 = nullptr;   // picture request
    QCheckBox *CheckBox2 = nullptr;   // flash
    QCheckBox *CheckBox3 = nullptr;   // direct
    QCheckBox *CheckBox4 = nullptr;   // large picture
    QPlainTextEdit *Memo2 = nullptr;  // description panel
    QLabel *Label9 = nullptr;         // credit label, brings the panel back
    QPushButton *Button1 = nullptr;   // hidden: conversion command
    QPushButton *Button6 = nullptr;   // hidden: live scan
    platform::TMemo *Memo1 = nullptr; // hidden: the text the scans read
    TOpenDialog *OpenDialog1 = nullptr;
    TFolderDialog *FolderDialog1 = nullptr; // "Bildordner wählen…"
    platform::TTimer *Timer1 = nullptr;     // live capture cycle
    platform::TTimer *Timer2 = nullptr;     // scheduled capture

    // Main menu.
    QMenuBar *MainMenu1 = nullptr;
    QMenu *Datei1 = nullptr;
    QAction *Aufnahmeffnen1 = nullptr;
    QAction *Beenden1 = nullptr;
    QMenu *Aufnahme1 = nullptr;
    QAction *COM1 = nullptr;
    QAction *COMschlieen1 = nullptr;
    QAction *Listenansicht1 = nullptr;
    QAction *Anschlusszuordnen1 = nullptr;
    QAction *Bildordnerwhlen1 = nullptr;
    QAction *Bildordnerffnen1 = nullptr;
    QAction *Aufnahmenautomatischumwandeln1 = nullptr;
    QAction *Handbuch1 = nullptr;
    QAction *berBravelko1 = nullptr;
    // The windows of "Hilfe", made when first asked for (Unit1Help.cpp).
    QDialog *Handbuch = nullptr;
    QMessageBox *berBravelko = nullptr;
    // "Bild während der Übertragung zeigen".
    QAction *BildwhrendderbertragungZeigen1 = nullptr;
    // The window "Übersicht", made when first asked for.
    TOverview *Overview = nullptr;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Memo2Click();
    void Label9Click();
    void Aufnahmeffnen1Click();
    void Bildordnerwhlen1Click();
    void Bildordnerffnen1Click();
    void Beenden1Click();
    void COM1Click();
    void Anschlusszuordnen1Click();
    void COMschlieen1Click();
    void Listenansicht1Click();
    void Aufnahmenautomatischumwandeln1Click();
    // The recordings named at start, converted as "Aufnahme(n) automatisch
    // umwandeln…" converts them when chosen.
    void ConvertRecordings(const QStringList &files);
    void bersicht1Click();
    void Handbuch1Click();    // Unit1Help.cpp
    void berBravelko1Click(); // Unit1Help.cpp
    // The text of "Über Bravelko…" (Unit1Help.cpp).
    QString AboutText() const;

    // Device control and acquisition (Acquisition.cpp).
    void Button2Click(); // download a stored picture
    void Button3Click(); // dial
    void Button4Click(); // picture request
    void Button6Click(); // live scan
    void Timer1Timer();  // live capture cycle
    void Timer2Timer();  // scheduled capture
    void CheckBox5Click();
    void CheckBox6Click();
    void CheckBox7Click();

    // The name of the last picture the live scan wrote.
    QString LastPictureName;
    // What the last conversion or live picture gave, as the status line
    // says it.
    QString LastResult;

    // What the acquisition handlers are doing and waiting for, noted by
    // them as they go (Acquisition.cpp): the step under way, whether the
    // picture asked for still comes, when the next capture is due. The
    // status line asks it; a test starts each case from a fresh one.
    const AcquisitionState &Acquisition() const { return m_acquisition; }
    AcquisitionState &Acquisition() { return m_acquisition; }
    // What the status line says of the block coming in; empty while none
    // comes.
    QString ArrivingNote() const;

    // The display step of a written picture: with "Bild anzeigen" checked
    // (read now), the file is loaded into Image1; a file that doesn't load
    // leaves the picture shown before.
    void ShowPictureFile(const std::string &fileName);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls(); // Unit1Controls.cpp
    void createMenu();     // Unit1Controls.cpp
    void wireEvents();
    void AfterImage(); // the after-image chain of the live scan, after the hand-over has emptied the received text

    // The conversion command on what the open dialog holds (Button1Click):
    // its files, or, when not confirmed, the last file again.
    void convertChosen(bool confirmed);
    // The conversion of one recording (Button1Click), counted into `tally`.
    void convertRecording(bool confirmed, ConversionTally &tally);
    // Runs `convert` with each block taken in the form its payload has.
    void inPerBlockForm(const std::function<void()> &convert);
    // Set while "Aufnahme(n) automatisch umwandeln…" runs the conversion:
    // each block is taken in the form its payload has, whatever
    // "Binärdaten" says.
    bool m_perBlockForm = false;

    // Notes for the status line (Acquisition.cpp).
    class Steps; // the steps of one command sequence
    void NoteStep(const QString &step, std::uint32_t waitMs = 0);
    void AwaitPicture(const AcquisitionState::Request &request);
    // A live picture was written: what the status line says of it.
    void NoteLivePicture(const decode::WrittenBlock &block);
    // The block writer for pictures of the current folder, with its
    // journal.
    decode::BlockWriterOptions pictureWriting(decode::TakenAs takenAs);
    // A journal line that could not be written is told once.
    static void TellJournal(const decode::WrittenBlock &block);

    // The menus and items no other window uses; they are found by their
    // object names like every control.
    QMenu *Bilder1 = nullptr;
    QAction *bersicht1 = nullptr;
    QMenu *Hilfe1 = nullptr;
    // The block coming in, shown as far as it came.
    ArrivingPicture *Arriving = nullptr;
    // The size and verdict of the last picture the live scan wrote.
    qsizetype LastPictureSize = 0;
    decode::BlockVerdict LastPictureVerdict;

    decode::Journal m_journal;
    // Where Memo1's text came from when the conversion loaded it, while it
    // is unchanged since (its edit count).
    QString m_memoSource;
    quint64 m_memoEdits = 0;

    // The live write failure shown and not yet mended.
    std::string m_liveFailure;
    // How far the live scan has gone through Memo1's text, valid while the
    // text has only grown (its edit count is still the one seen).
    decode::ScanProgress m_liveProgress;
    quint64 m_liveEdits = 0;
    // Acquisition() above.
    AcquisitionState m_acquisition;
    LiveJudge *m_liveJudge = nullptr;
    StatusLine *m_status = nullptr;
};

extern TForm1 *Form1;
