#pragma once
// The link window "Datenfenster": connection, poll, send, disconnect, the
// lists of sent and received data.

#include "link/CaptureFile.h"
#include "link/ReceivedMemo.h"
#include "link/SerialAccess.h"
#include "platform/Controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <vector>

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
    // Retries, once a second, the capture files whose last bytes the disk
    // did not take before their connection ended.
    platform::TTimer *FlushTimer = nullptr;

    // Visible controls.
    QLabel *Label3 = nullptr;
    QPlainTextEdit *Memo3 = nullptr; // sent lines
    QLabel *Label1 = nullptr;
    TReceivedMemo *Memo1 = nullptr; // received data

    // The main window's live capture timer, which connect enables and
    // disconnect disables. Wired at start-up.
    platform::TTimer *LiveTimer = nullptr;

    // What the status line shows of the link: the port and device of the
    // current connection, the bytes received in all, and the tick of the
    // last byte.
    QString PortTitle;
    quint64 BytesReceived = 0;
    std::uint32_t LastByteTick = 0;

    // The device of the connection has gone (see Timer1Timer): the link is
    // still connected and waits for the port to open again.
    bool DeviceMissing() const { return m_deviceMissing; }

    // Lines kept in the list of sent lines; older ones give way.
    static constexpr int SentLinesKept = 1000;

    void Button1Click(); // connect
    void Button5Click(); // send
    void Button3Click(); // disconnect
    void Timer1Timer();  // poll
    void FlushTimerTimer();
    void FormCreate();

private:
    void wire();
    void reopenPort();
    // The message for a device that has gone, after closing its port; empty
    // while it is there.
    QString closeLostPort();
    // Whether a failed write to the capture file is to be told now.
    bool newWriteFailure(bool written);

    // The capture file's write failure has been shown and not yet mended.
    bool m_writeFailureShown = false;

    // The settings of the current connection, for opening the port again
    // after its device went away; the tick of the last attempt.
    PortSettings m_settings;
    bool m_deviceMissing = false;
    std::uint32_t m_lastOpenAttempt = 0;
    // A line that could not go out while the device is missing has been
    // told.
    bool m_unsentShown = false;
};

extern TForm2 *Form2;

// The open capture file of the current connection, or none, and its name.
extern std::unique_ptr<CaptureFile> CaptureStream;
// Capture files of ended connections that still hold bytes back (a full
// disk); they stay open until everything is written.
extern std::vector<std::unique_ptr<CaptureFile>> UnfinishedCaptures;
extern QString CaptureFileName;

// The port settings as the port dialog holds them now. Throws the
// conversion error for a field that holds no number.
PortSettings ReadPortSettings();
