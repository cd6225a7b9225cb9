#pragma once
// The link window "Datenfenster": connection, poll, send, disconnect, the
// lists of sent and received data.

#include "link/CaptureLog.h"
#include "link/PortEntries.h"
#include "link/ReceivedPlaces.h"
#include "link/ReceivedMemo.h"
#include "link/SerialAccess.h"
#include "platform/Controls.h"
#include "platform/core/Errors.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Hidden controls that carry the link's state and operations.
    QLineEdit *Edit1 = nullptr;         // outgoing line
    QCheckBox *CheckBox1 = nullptr;     // connected flag
    QPushButton *Button1 = nullptr;     // connect
    QPushButton *Button5 = nullptr;     // send
    QPushButton *Button3 = nullptr;     // disconnect
    platform::TTimer *Timer1 = nullptr; // poll

    // Visible controls.
    QLabel *Label3 = nullptr;
    QPlainTextEdit *Memo3 = nullptr; // sent lines
    QLabel *Label1 = nullptr;
    TReceivedMemo *Memo1 = nullptr; // received data

    // The main window's live capture timer, which connect enables and
    // disconnect disables. Wired at start-up.
    platform::TTimer *LiveTimer = nullptr;
    // Where connect takes the port settings from: the port dialog's
    // fields, read anew at each connect (a field that holds no number
    // throws the conversion error). Wired at start-up; without it connect
    // uses the default settings.
    std::function<PortSettings()> PortSettingsSource;

    // What the status line shows of the link: the port and device of the
    // current connection, the bytes received in all, and the tick of the
    // last byte.
    const QString &PortTitle() const { return m_portTitle; }
    quint64 BytesReceived() const { return m_bytesReceived; }
    std::uint32_t LastByteTick() const { return m_lastByteTick; }

    // The connection of the link: the window owns it and makes it the one
    // the free routines of SerialAccess.h act on.
    SerialConnection &Connection() { return m_serial; }

    // The capture file of the current connection (and its name, which
    // stays after the connection) and the files still waiting for room,
    // and whether these are being retried (once a second).
    const CaptureLog &Capture() const { return m_capture; }
    bool CaptureRetrying() const { return m_captureRetry.Enabled(); }
    // Where the received text's bytes `start` to `end` stand in the capture
    // file of the connection (first byte, just past the last); none when
    // not known (text from before the connection, or edited by the user).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> CapturePlace(std::uint64_t start, std::uint64_t end) const;

    // The device of the connection has gone (see Timer1Timer): the link is
    // still connected and waits for the port to open again.
    bool DeviceMissing() const { return m_deviceMissing; }

    // The received text is held up to this size while no picture empties
    // it (far above any picture of the device); past it only its newest
    // part is kept (see Timer1Timer). The capture file keeps every byte.
    static constexpr qsizetype ReceivedBound = qsizetype(64) << 20;
    // Bytes of received text let go since the text was last emptied.
    quint64 ReceivedDropped() const { return m_receivedDropped; }

    // A picture was taken from the received text: its first `upTo` bytes,
    // as the text stood at the edit count `edits`, go. What came after them
    // since (while the picture was judged) stays, with its places in the
    // capture file; a text changed otherwise meanwhile is emptied whole.
    void EmptyReceived(qsizetype upTo, quint64 edits);

    // Lines kept in the list of sent lines; older ones give way.
    static constexpr int SentLinesKept = 1000;

    // The picture folder (where the capture file was begun) has gone: made
    // again with the capture file in it, or, where it can't be made, the
    // link disconnects. Told once. The poll looks at every tick; the live
    // scan before it writes.
    void CheckPictureFolder();

    void Button1Click(); // connect
    void Button5Click(); // send
    void Button3Click(); // disconnect
    void Timer1Timer();  // poll
    void FormCreate();

private:
    void wire();
    void reopenPort(bool now = false);
    // The capture file's write failure, with the system's reason.
    platform::EKindMessage writeError() const;
    // The message for a device that has gone, after closing its port; empty
    // while it is there.
    QString closeLostPort();
    // Keeps the received text within ReceivedBound.
    void boundReceived();
    // Whether a failed write to the capture file is to be told now.
    bool newWriteFailure(bool written);

    platform::TTimer m_captureRetry{nullptr, 1000, false};
    CaptureLog m_capture;
    // Made after the capture log, which its receive sink writes to, and
    // gone before it.
    SerialConnection m_serial;
    // The received text's places in the capture file, right while the text
    // has not been changed but by the poll since m_placesEdits.
    ReceivedPlaces m_places;
    quint64 m_placesEdits = 0;
    std::uint64_t m_captureOffset = 0; // bytes of the connection so far
    // The capture file's write failure has been shown and not yet mended.
    bool m_writeFailureShown = false;
    quint64 m_receivedDropped = 0;
    // The text's size from which it is looked at again, when a block that
    // waits kept it above the bound.
    qsizetype m_nextBoundCheck = 0;

    QString m_portTitle;
    quint64 m_bytesReceived = 0;
    std::uint32_t m_lastByteTick = 0;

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
