// Device command sequences, the live capture cycle and scheduled capture:
// the acquisition handlers of the main window.

#include "Unit1.h"

#include "ArrivingPicture.h"
#include "LiveJudge.h"
#include "StatusLine.h"
#include "decode/files/Jpeg.h"
#include "decode/scan/Stream.h"
#include "picture/JpegDecode.h"
#include "link/Unit2.h"
#include "platform/Controls.h"
#include "platform/core/Errors.h"
#include "platform/core/WithReason.h"
#include "platform/Fields.h"
#include "platform/core/Ticks.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string>

namespace {

// Puts the line into the link's outgoing line, connects if needed, sends.
// A connect that fails leaves the sequence at that step.
void SendCommand(const QByteArray &line)
{
    Form2->Edit1->setText(QString::fromLatin1(line));
    platform::Click(Form2->Button1);
    platform::Click(Form2->Button5);
}

// A field's text as the bytes that go out on the line.
QByteArray LineText(const QLineEdit *edit)
{
    return edit->text().toLatin1();
}

// The interval field takes whole minutes whose milliseconds fit 32 bits.
constexpr std::int32_t MinIntervalMinutes = 1;
constexpr std::int32_t MaxIntervalMinutes = 35791;

// The journal's place of a live block (below).
decode::BlockPlace LivePlace(const decode::TextPlace &place);

} // namespace

// --- Notes for the status line ---------------------------------------------

// The steps of one command sequence: each line is sent as a numbered step
// ("sende CONBA (1/5)"), and the steps end with the handler, however it
// ends. A new sequence ends the wait for the picture asked for before.
class TForm1::Steps {
public:
    Steps(TForm1 *form, int count, QString prefix = {}) : m_form(form), m_count(count), m_prefix(std::move(prefix))
    {
        m_form->m_acquisition.SequenceBegun();
    }
    ~Steps() { m_form->m_acquisition.SequenceEnded(); }
    Steps(const Steps &) = delete;
    Steps &operator=(const Steps &) = delete;

    // Notes step k, then sends its line.
    void Send(int k, const QByteArray &line) const
    {
        m_form->NoteStep(QStringLiteral("%1sende %2 (%3/%4)")
                             .arg(m_prefix, QString::fromLatin1(line), QString::number(k), QString::number(m_count)));
        SendCommand(line);
    }

private:
    TForm1 *m_form;
    int m_count;
    QString m_prefix;
};

// The label is set at once: it is painted during the pause that follows,
// while the timers and the status line's own refresh wait.
void TForm1::NoteStep(const QString &step, std::uint32_t waitMs)
{
    m_acquisition.StepNoted(step, platform::GetTickCount(), waitMs);
    m_status->Refresh();
}

void TForm1::AwaitPicture(const AcquisitionState::Request &request)
{
    m_acquisition.PictureRequested(request, platform::GetTickCount(), Form2->BytesReceived());
    m_status->Refresh();
}

// --- Command sequences -----------------------------------------------------

void TForm1::Button3Click()
{
    const Steps steps(this, 2);
    steps.Send(1, "AT");
    platform::Sleep(1000);
    steps.Send(2, "ATD " + LineText(Edit1));
}

void TForm1::Button4Click()
{
    const Steps steps(this, 5);
    steps.Send(1, CheckBox2->isChecked() ? "CONBE" : "CONBA");
    platform::Sleep(1000);
    steps.Send(2, CheckBox3->isChecked() ? "CONSD" : "CONSI");
    platform::Sleep(1000);
    steps.Send(3, CheckBox4->isChecked() ? "CONRH" : "CONRL");
    platform::Sleep(1000);
    steps.Send(4, CheckBox8->isChecked() ? "CONDB" : "CONDH");
    platform::Sleep(1000);
    steps.Send(5, "BILD");
    AwaitPicture({QStringLiteral("BILD"), {}, false});
}

void TForm1::Button2Click()
{
    // The number as the field holds it now; the line sent is read from the
    // field at its step.
    const QString picture = QStringLiteral("Bild %1").arg(Edit4->text().trimmed());
    const Steps steps(this, 2, QStringLiteral("DOWNLOAD %1: ").arg(picture));
    steps.Send(1, "BILDE");
    platform::Sleep(3000);
    steps.Send(2, LineText(Edit4));
    // With "Fortlaufend (Direktverbindung)" checked it is a download of the
    // series, which ends when its picture does not come.
    AwaitPicture({QStringLiteral("DOWNLOAD ") + picture, picture, CheckBox9->isChecked()});
}

// --- Live capture cycle ----------------------------------------------------

void TForm1::Timer1Timer()
{
    // Copies only what the link received since the last tick.
    Memo1->Follow(*Form2->Memo1);
    platform::Click(Button6);
}

namespace {

// What a live picture needs until it is named, also when that comes after
// the tick that found it: its writer, the sink of its one decode and what
// that decode gave, and the received text as it stood at that tick.
struct LivePicture {
    explicit LivePicture(decode::BlockWriterOptions options) : writer(std::move(options)) {}
    decode::BlockWriter writer;
    bool show = false;
    JpegImageSink shown;
    decode::JpegResult decoded;
    bool handedOver = false;
    qsizetype textEnd = 0; // the received text's size and edit count
    quint64 textEdits = 0;
    bool connected = false; // the link at that tick
};

// Runs a step of the live scan: the scan itself, or what follows the
// verdict of a picture judged later. A picture that can't be written stays
// in the received text and is tried again at every tick; its failure is
// shown once while it lasts (`shown` holds the one shown). A fault after
// the hand-over is the chain's and is shown as it comes.
void liveStep(const std::function<void()> &step, const LivePicture &picture, std::string &shown)
{
    try {
        step();
    } catch (const platform::EPlatformError &e) {
        const int reason = e.Error(); // the writer's, for a file it could not make or write
        if (picture.handedOver)
            throw;
        // The file name in the message carries a new stamp at every try, so
        // the failure is known by its kind and the save name (one of no
        // kind of its own by its text, as the error box knows it).
        const bool ownKind = e.Kind() != platform::ErrorKind::Other;
        const std::string failure = std::to_string(int(e.Kind())) + '\n' + (ownKind ? std::string() : e.what()) + '\n'
                                    + picture.writer.Options().saveName;
        if (failure == shown)
            return;
        shown = failure;
        if (ownKind && (e.Kind() == platform::ErrorKind::FileCreate || e.Kind() == platform::ErrorKind::Write))
            throw platform::WithReason(e, reason);
        throw;
    }
}

} // namespace

void TForm1::Button6Click()
{
    // A picture found before is still being judged: the text after it is
    // looked at once that picture is written and handed over, as when its
    // decode held the thread. The poll goes on taking bytes meanwhile.
    if (m_liveJudge->Busy())
        return;
    const bool raw = CheckBox7->isChecked();
    const auto picture = std::make_shared<LivePicture>(
        pictureWriting(raw ? decode::TakenAs::Raw : decode::TakenAs::Hex));

    // The scan goes on where the last one stopped while the text has only
    // grown; any other change of it starts from the beginning.
    if (Memo1->Edits() != m_liveEdits) {
        m_liveProgress.Reset();
        m_liveEdits = Memo1->Edits();
    }
    picture->textEnd = Form2->Memo1->Text().size();
    picture->textEdits = Form2->Memo1->Edits();
    picture->connected = Form2->CheckBox1->isChecked();

    // One decode of the picture gives its verdict and, with "Bild anzeigen"
    // checked, the picture shown; it runs off this thread (LiveJudge.h).
    picture->show = CheckBox1->isChecked();
    decode::LiveTarget target;
    target.writer = &picture->writer;
    target.placeOf = [](const decode::TextPlace &place) { return LivePlace(place); };
    target.written = [this, picture](const decode::WrittenBlock &block, std::string_view) {
        m_liveFailure.clear();
        LastPictureName = QFile::decodeName(QByteArray::fromStdString(block.fileName));
        LastPictureSize = qsizetype(block.size);
        NoteLivePicture(block);
        // Shown from the decode that judged it, not read back from the file;
        // an empty picture blanks the area, data that is no JPEG leaves the
        // picture shown before.
        if (picture->show && block.size == 0)
            Image1->SetPicture(QImage());
        else if (picture->show)
            Image1->ShowDecoded(picture->shown.Result(picture->decoded));
        // Painted now, not when the loop gets round to it: on a line gone
        // quiet after the block, each poll holds the thread for up to 380 ms.
        if (Image1->isVisible())
            Image1->repaint();
    };
    target.judge = [this, picture](const std::shared_ptr<decode::ClosedBlock> &block,
                                   const std::function<void()> &rest) {
        auto judge = [picture, block] { block->Judge(picture->show ? &picture->shown : nullptr, &picture->decoded); };
        if (!m_liveJudge->Run(judge, [this, picture, rest] { liveStep(rest, *picture, m_liveFailure); }))
            return false;
        rest();
        return true;
    };
    const auto handOver = [this, picture] {
        picture->handedOver = true;
        // What came after the picture's tick stays for the next scan.
        Form2->EmptyReceived(picture->textEnd, picture->textEdits);
        // Nothing more is asked of a device the link has let go meanwhile,
        // nor while the program ends.
        if (m_liveJudge->Finishing() || (picture->connected && !Form2->CheckBox1->isChecked()))
            return;
        AfterImage();
    };
    liveStep(
        [&, this] {
            const bool ended = decode::LiveScan(Memo1->View(), raw, target, handOver, m_liveProgress);
            // The block still coming, shown as far as it came.
            Arriving->Offer(Memo1->View(), !raw && picture->show, Memo1->Edits(), m_liveProgress.OpenBlock());
            // No block waiting: whatever failed before is over.
            if (!ended)
                m_liveFailure.clear();
        },
        *picture, m_liveFailure);
}

namespace {

// What the status line says of a live picture; a file that holds no whole
// picture is never called one.
QString livePictureText(const QString &name, const decode::BlockVerdict &v)
{
    const QString size = v.width || v.height ? QStringLiteral("%1×%2").arg(v.width).arg(v.height) : QString();
    if (!v.note.empty())
        return QStringLiteral("%1: nicht geprüft, %2 (%3)").arg(name, QString::fromStdString(v.note), size);
    switch (v.verdict) {
    case decode::Verdict::Picture: return QStringLiteral("Bild %1 (%2)").arg(name, size);
    case decode::Verdict::Trailing:
        return QStringLiteral("%1: Bild mit Rest (%2)").arg(name, QString::fromStdString(decode::VerdictDetail(v)));
    case decode::Verdict::Cut:
        return size.isEmpty() ? QStringLiteral("%1: abgeschnitten").arg(name)
                              : QStringLiteral("%1: abgeschnitten (%2)").arg(name, size);
    case decode::Verdict::HexText: return QStringLiteral("%1: kein JPEG (Hex-Text in Binärmodus)").arg(name);
    case decode::Verdict::RawBytes: return QStringLiteral("%1: kein JPEG (Rohdaten im Hex-Modus)").arg(name);
    case decode::Verdict::NotJpeg: break;
    }
    return QStringLiteral("%1: kein JPEG").arg(name);
}

// The journal's place of a live block: the connection's capture file and
// the block's offsets in it, as the link kept them while the bytes came in.
decode::BlockPlace LivePlace(const decode::TextPlace &place)
{
    decode::BlockPlace where;
    if (!Form2->CheckBox1->isChecked() || Form2->Capture().FileName().isEmpty())
        return where;
    where.source = platform::FileNameBytes(Form2->Capture().FileName());
    if (const auto capture = Form2->CapturePlace(place.start, place.end)) {
        where.start = capture->first;
        where.end = capture->second;
    }
    return where;
}

} // namespace

void TForm1::NoteLivePicture(const decode::WrittenBlock &block)
{
    m_acquisition.PictureCame(Form2->BytesReceived());
    LastPictureVerdict = block.verdict;
    LastResult = livePictureText(QFile::decodeName(QByteArray::fromStdString(block.fileName)), block.verdict);
    TellJournal(block);
}

void TForm1::AfterImage()
{
    if (CheckBox9->isChecked()) {
        // The number wraps like the 32-bit integer it is held in.
        const std::int32_t number = platform::FieldNumber(Edit4);
        const std::int32_t next = std::int32_t(std::uint32_t(number) + 1u);
        Edit4->setText(QString::number(next));
        Button2Click();
    }
    if (CheckBox6->isChecked() && !CheckBox5->isChecked())
        platform::Click(Form2->Button3);
    if (CheckBox7->isChecked())
        Button4Click();
}

// --- Scheduled capture and the option interlocks ---------------------------

void TForm1::CheckBox6Click()
{
    if (CheckBox6->isChecked()) {
        Button3->hide();
        Button4->hide();
        CheckBox7->setChecked(false);
        std::int32_t minutes = 0;
        try {
            minutes = platform::FieldNumber(Edit3);
            if (minutes < MinIntervalMinutes || minutes > MaxIntervalMinutes)
                throw platform::EMessage(
                    "'" + Edit3->text().toStdString() + "' ist kein gültiges Intervall: erlaubt sind "
                    + std::to_string(MinIntervalMinutes) + " bis " + std::to_string(MaxIntervalMinutes) + " Minuten");
        } catch (const platform::EPlatformError &) {
            // No schedule runs: "alle" goes off again (its handler shows
            // the buttons and stops Timer2), and the message says why.
            CheckBox6->setChecked(false);
            throw;
        }
        Timer2->SetInterval(std::uint32_t(minutes) * 60000u);
        Timer2->SetEnabled(true);
        m_acquisition.CaptureScheduled(QDateTime::currentDateTime(), qint64(minutes) * 60000);
    } else {
        Button4->show();
        Button3->show();
        Timer2->SetEnabled(false);
        m_acquisition.ScheduleStopped();
    }
    m_status->Refresh();
}

void TForm1::CheckBox7Click()
{
    if (!CheckBox7->isChecked())
        return;
    CheckBox5->setChecked(true);
    CheckBox6->setChecked(false);
    Timer2->SetEnabled(false);
}

void TForm1::CheckBox5Click()
{
    // "ohne Reconnect" stays on while "Fortlaufend" is on.
    if (CheckBox7->isChecked())
        CheckBox5->setChecked(true);
}

void TForm1::Timer2Timer()
{
    m_acquisition.CaptureScheduled(QDateTime::currentDateTime(), Timer2->Interval());
    Form2->Memo1->Clear();
    if (!CheckBox5->isChecked() && !CheckBox7->isChecked()) {
        Button3Click();
        NoteStep(QStringLiteral("warte auf Modem"), 30000);
        platform::Sleep(30000);
    }
    Button4Click();
}
