#include "Unit2.h"

#include "platform/Guard.h"
#include "platform/Look.h"
#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"
#include "platform/core/WithReason.h"

#include <QByteArrayView>
#include <QDir>
#include <QLocale>

#include <algorithm>

TForm2 *Form2 = nullptr;

namespace {

// How often a missing device is looked for.
constexpr std::uint32_t ReopenIntervalMs = 1000;

// The port as the window names it: "COM3 (/dev/ttyS2)".
QString portTitle(const PortSettings &settings)
{
    return QStringLiteral("%1 (%2)").arg(PortName(settings.port), PortDevice(settings.port));
}

void setMemoLook(QPlainTextEdit *memo, int left, int top, int width, int height)
{
    memo->setGeometry(left, top, width, height);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

} // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    UseComConnection(&m_serial);
    setWindowTitle(QStringLiteral("Datenfenster"));
    setFont(platform::DialogFont());
    setFixedSize(465, 603);

    Label3 = new QLabel(QStringLiteral("Gesendete Daten"), this);
    Label3->move(8, 8);
    Label3->adjustSize();
    Memo3 = new QPlainTextEdit(this);
    setMemoLook(Memo3, 8, 24, 177, 569);
    Memo3->setUndoRedoEnabled(false);
    // Continuous capture sends lines for hours: the oldest lines go.
    Memo3->setMaximumBlockCount(SentLinesKept);

    Label1 = new QLabel(QStringLiteral("Empfangene Daten"), this);
    Label1->move(208, 8);
    Label1->adjustSize();
    Memo1 = new TReceivedMemo(this);
    setMemoLook(Memo1, 208, 24, 249, 569);

    Edit1 = new QLineEdit(this);
    Edit1->hide();
    CheckBox1 = new QCheckBox(QStringLiteral("Verbindung steht"), this);
    CheckBox1->hide();
    Button1 = new QPushButton(QStringLiteral("Verbindung mit COM herstellen"), this);
    Button1->hide();
    Button5 = new QPushButton(QStringLiteral("Senden"), this);
    Button5->hide();
    Button3 = new QPushButton(QStringLiteral("Verbindung trennen"), this);
    Button3->hide();
    Timer1 = new platform::TTimer(this, 20, false);

    platform::CentreOnScreen(this);
    wire();
    FormCreate();
    // Every byte goes into the capture file as it is taken from the
    // system, inside the pauses too; the poll hands it to the received
    // text later, as it always did.
    m_serial.SetReceiveSink([this](const QByteArray &bytes) { m_capture.Append(bytes); });
}

void TForm2::wire()
{
    platform::OnClick(Button1, this, [this] { Button1Click(); });
    platform::OnClick(Button5, this, [this] { Button5Click(); });
    platform::OnClick(Button3, this, [this] { Button3Click(); });
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    // Escape and Ctrl+W close the window; it is only hidden, the
    // connection goes on.
    platform::OnKeys(this, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { close(); });
    // Capture files of ended connections that the full disk kept open.
    m_captureRetry.SetOnTimer([this] {
        if (!m_capture.RetryUnfinished())
            m_captureRetry.SetEnabled(false);
    });
}

void TForm2::FormCreate()
{
    Memo1->Clear();
}

void TForm2::Button1Click()
{
    if (CheckBox1->isChecked())
        return;
    if (LiveTimer)
        LiveTimer->SetEnabled(true);
    m_capture.Begin(platform::GetTickCount());
    m_serial.DropReceived(); // nothing of an earlier connection
    try {
        const PortSettings settings = PortSettingsSource ? PortSettingsSource() : PortSettings();
        m_serial.Open(settings);
        m_portTitle = portTitle(settings);
        m_settings = settings;
    } catch (...) {
        // No half-open connection: the file made for this attempt goes.
        m_capture.Discard();
        throw;
    }
    m_writeFailureShown = false;
    m_deviceMissing = false;
    m_unsentShown = false;
    // The connection's capture file starts with its first byte; what the
    // received text holds already came before it.
    m_captureOffset = 0;
    m_places.Restart();
    m_places.Unknown(0);
    m_placesEdits = Memo1->Edits();
    m_receivedDropped = 0;
    Timer1->SetEnabled(true);
    CheckBox1->setChecked(true);
}

void TForm2::reopenPort(bool now)
{
    // At most once a second, unless a line is to go out now; the port is
    // looked up again, as a device that comes back may have a new path
    // behind the same COMn entry.
    const std::uint32_t tick = platform::GetTickCount();
    if (!now && tick - m_lastOpenAttempt < ReopenIntervalMs)
        return;
    m_lastOpenAttempt = tick;
    try {
        m_serial.Open(m_settings, false);
    } catch (const platform::EPlatformError &) {
        return; // still missing; that has been said
    }
    m_portTitle = portTitle(m_settings);
    m_deviceMissing = false;
    m_unsentShown = false;
}

void TForm2::CheckPictureFolder()
{
    if (!CheckBox1->isChecked() || !m_capture.Lost())
        return;
    const QString folder = QDir::toNativeSeparators(m_capture.Folder());
    QString reason;
    if (m_capture.Restore(reason)) {
        // The folder's path leads to the new folder; the pictures go there
        // too (the picture folder is the current one).
        QDir::setCurrent(m_capture.Folder());
        const QLocale german(QLocale::German, QLocale::Germany);
        platform::ShowErrorLater(QStringLiteral("Bildordner %1 ist entfernt worden: er ist neu angelegt, und der "
                                                "Mitschnitt %2 steht wieder darin, mit allen %3 Bytes")
                                     .arg(folder, m_capture.FileName(), german.toString(m_capture.Written())),
                                 platform::ErrorKind::FolderGone);
        return;
    }
    // Nothing more is written into nothing.
    const QString port = m_portTitle;
    platform::ShowErrorLater(QStringLiteral("Bildordner %1 ist entfernt worden und kann nicht neu angelegt "
                                            "werden: %2; die Verbindung zu %3 ist getrennt")
                                 .arg(folder, reason, port),
                             platform::ErrorKind::FolderGone);
    Button3Click();
}

void TForm2::Timer1Timer()
{
    CheckPictureFolder();
    if (m_deviceMissing)
        reopenPort();

    // Everything that is waiting is taken, 28 bytes at a time: only the
    // first read waits for the line.
    bool written = true;
    if (Memo1->Edits() != m_placesEdits) {
        // Changed by other hands since the last poll: emptied (a picture
        // was taken) or edited.
        if (Memo1->Text().isEmpty()) {
            m_places.Restart();
            m_receivedDropped = 0; // a picture emptied it: nothing let go of this text
        } else
            m_places.Forget();
    }
    // The chunks go into the text as they are read, and the display is
    // changed once per poll for all of them: a line that sends as fast as
    // the poll takes its bytes keeps one poll going for megabytes, and
    // those are never held beside the text. Once the text passes its
    // bound, it is kept within it at once, inside the poll.
    qsizetype unshown = Memo1->Text().size(); // where the poll's bytes begin in the text
    for (QByteArray chunk = m_serial.ReadChunk();; chunk = m_serial.ReadWaitingChunk()) {
        // The chunk is in the capture file already (SetReceiveSink).
        if (chunk.isEmpty())
            break;
        m_bytesReceived += quint64(chunk.size());
        m_lastByteTick = platform::GetTickCount();
        // The area is text: it gets every byte but those of value 0 (line
        // noise must not cost the rest of a chunk and with it a marker);
        // the capture file has them all.
        std::uint64_t kept = 0; // bytes of the chunk taken into the text so far
        for (qsizetype k = 0; k < chunk.size(); ++k) {
            if (chunk[k] == '\0')
                continue;
            if (k == 0 || chunk[k - 1] == '\0')
                m_places.Note(std::uint64_t(Memo1->Text().size()) + kept, m_captureOffset + std::uint64_t(k));
            ++kept;
        }
        m_captureOffset += std::uint64_t(chunk.size());
        chunk.removeIf([](char c) { return c == '\0'; });
        Memo1->AppendUnshown(chunk);
        if (Memo1->Text().size() > std::max(ReceivedBound, m_nextBoundCheck)) {
            Memo1->ShowAppended(unshown);
            boundReceived();
            unshown = Memo1->Text().size();
        }
    }
    // Bytes the capture file could not take are tried again.
    written = m_capture.Append(QByteArray());
    // A capture file that reached its file system's largest size went on in
    // a new one, or began or ended dropping bytes while the disk is full:
    // said once each.
    if (const QString notice = m_capture.TakeNotice(); !notice.isEmpty())
        platform::ShowErrorLater(notice, platform::ErrorKind::Write);
    // One change of the display per poll, however many chunks it took.
    Memo1->ShowAppended(unshown);
    m_placesEdits = Memo1->Edits();
    boundReceived();

    // Both faults of one poll are told: the device's loss ends the handler,
    // a new write failure follows it in a box of its own.
    const QString lost = closeLostPort();
    const bool writeFailed = newWriteFailure(written);
    if (!lost.isEmpty()) {
        if (writeFailed)
            platform::ShowErrorLater(QString::fromUtf8(writeError().what()), platform::ErrorKind::Write);
        throw platform::EKindMessage(platform::ErrorKind::PortLost, lost.toUtf8().toStdString());
    }
    if (writeFailed)
        throw writeError();
}

void TForm2::boundReceived()
{
    const QByteArray &text = Memo1->Text();
    const qsizetype size = text.size();
    if (size <= ReceivedBound) {
        m_nextBoundCheck = 0;
        return;
    }
    if (size < m_nextBoundCheck)
        return;
    const QByteArrayView bytes(text);
    // A complete block that waits to be written (its file could not be made)
    // stays: from the text's start (raw mode takes all before its end
    // marker) to its end marker.
    qsizetype keep = 0;
    if (const qsizetype start = bytes.indexOf("CAM_B"); start >= 0)
        if (const qsizetype end = bytes.indexOf("CAM_E", start + 5); end >= 0)
            keep = end + 5;
    // The newest part: from the last start marker on, while the block it
    // opens leaves room, otherwise the newest half of the bound.
    qsizetype from = bytes.lastIndexOf("CAM_B");
    if (from < keep || size - from > ReceivedBound / 4 * 3)
        from = std::max(keep, size - ReceivedBound / 2);
    if (from > keep) {
        Memo1->RemoveBytes(keep, from);
        m_places.DropRange(std::uint64_t(keep), std::uint64_t(from));
        m_placesEdits = Memo1->Edits();
        m_receivedDropped += quint64(from - keep);
    }
    m_nextBoundCheck = Memo1->Text().size() + ReceivedBound / 8;
}

void TForm2::EmptyReceived(qsizetype upTo, quint64 edits)
{
    if (Memo1->Edits() != edits || upTo >= Memo1->Text().size()) {
        Memo1->Clear();
        return;
    }
    const bool placesKnown = m_placesEdits == Memo1->Edits();
    Memo1->RemoveBytes(0, upTo);
    if (placesKnown) {
        m_places.DropRange(0, std::uint64_t(upTo));
        m_placesEdits = Memo1->Edits();
    }
    m_receivedDropped = 0;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> TForm2::CapturePlace(std::uint64_t start,
                                                                            std::uint64_t end) const
{
    if (!CheckBox1->isChecked() || Memo1->Edits() != m_placesEdits)
        return std::nullopt;
    // The places count the connection's bytes; the capture log knows where
    // they stand in the current file.
    const auto place = m_places.Capture(start, end);
    if (!place)
        return std::nullopt;
    return m_capture.FilePlace(place->first, place->second);
}

QString TForm2::closeLostPort()
{
    // The device went away: everything it sent before has been taken. The
    // link stays connected, with its capture file, and opens the port
    // again when the device is back.
    const QString reason = m_serial.LostReason();
    if (reason.isEmpty())
        return QString();
    m_serial.Close();
    m_deviceMissing = true;
    m_lastOpenAttempt = platform::GetTickCount();
    return QStringLiteral("Verbindung zu %1 unterbrochen: %2; es wird neu verbunden, sobald das Gerät wieder da ist")
        .arg(m_portTitle, reason);
}

platform::EKindMessage TForm2::writeError() const
{
    return platform::WithReason(platform::EWriteError(), m_capture.LastError());
}

bool TForm2::newWriteFailure(bool written)
{
    // Shown once while it lasts.
    if (written) {
        m_writeFailureShown = false;
        return false;
    }
    if (m_writeFailureShown)
        return false;
    m_writeFailureShown = true;
    return true;
}

void TForm2::Button5Click()
{
    if (!CheckBox1->isChecked())
        return;
    // The device may have gone since the last poll (inside a pause): then
    // its port is closed, and opened again at once if it is back, so the
    // line goes to the device that is there.
    if (!m_deviceMissing) {
        m_serial.AskAgain();
        const QString lost = closeLostPort();
        if (!lost.isEmpty())
            platform::ShowErrorLater(lost, platform::ErrorKind::PortLost);
    }
    if (m_deviceMissing)
        reopenPort(true);
    if (m_serial.SendLine(Edit1->text().toLatin1())) {
        Memo3->appendPlainText(Edit1->text());
        return;
    }
    // The port is closed while the link waits for its device to come back:
    // the line is lost and is not listed as sent. Told once while the
    // device is missing, after the handler (a sequence goes on with its
    // pauses, and a box must not open inside them).
    if (m_unsentShown)
        return;
    m_unsentShown = true;
    platform::ShowErrorLater(
        QStringLiteral("Zeile „%1“ nicht gesendet: die Verbindung zu %2 ist unterbrochen, bis das Gerät wieder da ist")
            .arg(Edit1->text(), m_portTitle));
}

void TForm2::Button3Click()
{
    if (!CheckBox1->isChecked())
        return;
    Timer1->SetEnabled(false);
    if (LiveTimer)
        LiveTimer->SetEnabled(false);
    m_deviceMissing = false; // no more attempts to open the port again
    m_serial.Close();
    m_serial.DropReceived(); // in the capture file; the received text keeps what it has
    // A disk still full keeps the file open until there is room.
    const bool complete = m_capture.End();
    if (!complete)
        m_captureRetry.SetEnabled(true);
    CheckBox1->setChecked(false);
    if (newWriteFailure(complete))
        throw writeError();
}
