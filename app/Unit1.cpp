#include "Unit1.h"

#include "ArrivingPicture.h"
#include "LiveJudge.h"
#include "Overview.h"

#include "PictureFolder.h"
#include "StatusLine.h"
#include "link/Unit2.h"
#include "portassign/Unit4.h"
#include "portdialog/Unit3.h"

#include "decode/files/BlockStreamWriter.h"
#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"
#include "decode/scan/Stream.h"
#include "platform/core/Errors.h"
#include "platform/core/WithReason.h"
#include "platform/Fields.h"
#include "platform/Guard.h"
#include "platform/Look.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLayout>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <vector>

TForm1 *Form1 = nullptr;

namespace {

QByteArray placeholderPicture()
{
    QFile file(QStringLiteral(":/bravelko/placeholder.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Datenerfassung/auswertung - Bravelko Version 2.1"));

    setFont(platform::DialogFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    setPalette(pal);
    setAutoFillBackground(true);

    createControls();
    createMenu();
    m_status = new StatusLine(this);
    Image1->LoadJpeg(placeholderPicture());

    // Fixed single border: the window keeps the size of its client area
    // plus the menu.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    setFixedSize(sizeHint());
    platform::CentreOnScreen(this);

    wireEvents();
    FormCreate();
}

void TForm1::wireEvents()
{
    platform::OnClick(Button1, this, [this] { Button1Click(); });
    platform::OnMouseClick(Memo2, this, [this] { Memo2Click(); });
    platform::OnMouseClick(Label9, this, [this] { Label9Click(); });
    platform::OnClick(Aufnahmeffnen1, this, [this] { Aufnahmeffnen1Click(); });
    platform::OnClick(Bildordnerwhlen1, this, [this] { Bildordnerwhlen1Click(); });
    platform::OnClick(Bildordnerffnen1, this, [this] { Bildordnerffnen1Click(); });
    platform::OnClick(Beenden1, this, [this] { Beenden1Click(); });
    platform::OnClick(COM1, this, [this] { COM1Click(); });
    platform::OnClick(Anschlusszuordnen1, this, [this] { Anschlusszuordnen1Click(); });
    platform::OnClick(COMschlieen1, this, [this] { COMschlieen1Click(); });
    platform::OnClick(Listenansicht1, this, [this] { Listenansicht1Click(); });
    platform::OnClick(Aufnahmenautomatischumwandeln1, this, [this] { Aufnahmenautomatischumwandeln1Click(); });
    platform::OnClick(bersicht1, this, [this] { bersicht1Click(); });
    Arriving = new ArrivingPicture(this);
    m_liveJudge = new LiveJudge(this);
    BildwhrendderbertragungZeigen1->setChecked(Arriving->Enabled());
    connect(BildwhrendderbertragungZeigen1, &QAction::toggled, this, [this](bool on) {
        Arriving->SetEnabled(on);
        m_status->Refresh();
    });
    connect(Arriving, &ArrivingPicture::Partial, this, [this](const JpegDecodeResult &picture) {
        if (CheckBox1->isChecked())
            Image1->ShowDecoded(picture);
    });
    platform::OnClick(Handbuch1, this, [this] { Handbuch1Click(); });
    platform::OnClick(berBravelko1, this, [this] { berBravelko1Click(); });
    // The commands and the scheduled capture wait for the hand-over of a
    // picture still being judged, as they would behind a decode that held
    // the thread; the scheduled capture's ticks merge meanwhile.
    platform::OnClick(Button2, this, [this] { m_liveJudge->AfterHandOver([this] { Button2Click(); }); });
    platform::OnClick(Button3, this, [this] { m_liveJudge->AfterHandOver([this] { Button3Click(); }); });
    platform::OnClick(Button4, this, [this] { m_liveJudge->AfterHandOver([this] { Button4Click(); }); });
    platform::OnClick(Button6, this, [this] { Button6Click(); });
    platform::OnChange(CheckBox5, this, [this] { CheckBox5Click(); });
    platform::OnChange(CheckBox6, this, [this] { CheckBox6Click(); });
    platform::OnChange(CheckBox7, this, [this] { CheckBox7Click(); });
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    Timer2->SetOnTimer([this] { m_liveJudge->AfterHandOver([this] { Timer2Timer(); }, Timer2); });
}

QString TForm1::ArrivingNote() const
{
    // The status line is made, and refreshed, before the menu's block is.
    return Arriving ? Arriving->Note() : QString();
}

void TForm1::FormCreate()
{
    Image1->Stretch = true;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    platform::Guard([this] { FormClose(); });
    event->accept();
}

void TForm1::FormClose()
{
    // A live picture still being judged is written first.
    m_liveJudge->Finish();
    // Disconnecting closes the port and the capture file.
    Form2->Button3->click();
}

void TForm1::Memo2Click()
{
    Memo2->hide();
}

void TForm1::Label9Click()
{
    Memo2->show();
}

void TForm1::Aufnahmeffnen1Click()
{
    Button1->click();
}

void TForm1::inPerBlockForm(const std::function<void()> &convert)
{
    // "Binärdaten" stays as it is for the next "Aufnahme(n) öffnen".
    m_perBlockForm = true;
    const struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_perBlockForm};
    convert();
}

void TForm1::Aufnahmenautomatischumwandeln1Click()
{
    // The conversion command with the per-block form.
    inPerBlockForm([this] { Button1->click(); });
}

void TForm1::ConvertRecordings(const QStringList &files)
{
    if (files.isEmpty())
        return;
    // As if they had been chosen in the open dialog.
    OpenDialog1->Files = files;
    OpenDialog1->FileName = files.first();
    inPerBlockForm([this] { convertChosen(true); });
}

void TForm1::Bildordnerwhlen1Click()
{
    // The capture file of a connection stays where it was begun; the
    // folder changes between connections, so that a connection's pictures
    // and its capture file stay together.
    if (Form2->CheckBox1->isChecked())
        throw platform::EMessage(
            "Der Bildordner kann nur ohne Verbindung gewechselt werden "
            "(Aufnahme → COM-Port schließen)");
    FolderDialog1->Title = QStringLiteral("Bildordner wählen");
    FolderDialog1->Directory = QDir::currentPath();
    if (!FolderDialog1->Execute())
        return;
    UsePictureFolder(FolderDialog1->Directory);
    m_status->Refresh();
    if (Overview)
        Overview->SetFolder(QDir::currentPath());
    RememberPictureFolder(QDir::currentPath());
}

void TForm1::bersicht1Click()
{
    if (!Overview)
        Overview = new TOverview(QDir::currentPath(), this);
    Overview->show();
    Overview->raise();
    Overview->activateWindow();
}

void TForm1::Bildordnerffnen1Click()
{
    const QString folder = QDir::currentPath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw platform::EMessage(QStringLiteral("Bildordner %1 kann nicht geöffnet werden: kein Dateimanager gefunden")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString());
}

void TForm1::Beenden1Click()
{
    // Ends the process at once, without FormClose; the operating system
    // releases the port and the capture file. A live picture still being
    // judged is written first, and data already handed to the C library.
    m_liveJudge->Finish();
    std::fflush(nullptr);
    std::_Exit(0);
}

void TForm1::COM1Click()
{
    // The settings can't be changed while connected.
    if (!Form2->CheckBox1->isChecked())
        Form3->show();
}

void TForm1::Anschlusszuordnen1Click()
{
    // Not modal, and also while connected: an entry takes effect at the
    // next connection.
    Form4->show();
    Form4->raise();
    Form4->activateWindow();
}

void TForm1::COMschlieen1Click()
{
    // A live picture still being judged is written first.
    m_liveJudge->Finish();
    Form2->Button3->click();
}

void TForm1::Listenansicht1Click()
{
    Form2->show();
}

void TForm1::ShowPictureFile(const std::string &fileName)
{
    if (CheckBox1->isChecked())
        Image1->LoadFromFile(QFile::decodeName(QByteArray::fromStdString(fileName)));
}

// --- The conversion command ------------------------------------------------

struct ConversionTally {
    int recordings = 0; // recordings converted (also those with no block)
    int failed = 0;     // recordings whose conversion ended with an error
    QString recording;  // the name of the last one
    decode::VerdictCounts verdicts;

    void Add(decode::Verdict v) { ++verdicts[v]; }

    // "6 Dateien aus Mitschnitt_COM_1.txt: 1 Bild, 5 Hex-Text (mit ...)".
    QString Text() const
    {
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString from = recordings == 1 ? recording : QStringLiteral("%1 Aufnahmen").arg(recordings);
        const std::uint64_t files = verdicts.Total();
        QString text;
        if (files == 0) {
            text = QStringLiteral("%1: keine Blöcke gefunden").arg(from);
        } else {
            const std::string counts = verdicts.Text(
                [&german](std::uint64_t n) { return german.toString(n).toStdString(); });
            text = QStringLiteral("%1 %2 aus %3: %4")
                       .arg(german.toString(files), files == 1 ? "Datei" : "Dateien", from,
                            QString::fromStdString(counts));
            // Blocks of both forms in one run: the automatic conversion
            // takes each in its own; else "Binärdaten" is the choice.
            const bool wrongForm = verdicts[decode::Verdict::HexText] || verdicts[decode::Verdict::RawBytes];
            if (wrongForm && (verdicts[decode::Verdict::Picture] || verdicts[decode::Verdict::Cut]))
                text += QStringLiteral(" (gemischt: mit Bilder → „Aufnahme(n) automatisch umwandeln…“)");
            else if (verdicts[decode::Verdict::HexText])
                text += QStringLiteral(" (mit „Binärdaten“ abgeschaltet umwandeln)");
            else if (verdicts[decode::Verdict::RawBytes])
                text += QStringLiteral(" (mit „Binärdaten“ eingeschaltet umwandeln)");
        }
        if (failed && recordings == 1)
            text += QStringLiteral(" – abgebrochen");
        else if (failed)
            text += QStringLiteral("; %1 mit Fehler")
                        .arg(failed == 1 ? QStringLiteral("1 Aufnahme") : QStringLiteral("%1 Aufnahmen").arg(failed));
        return text;
    }
};

namespace {

// What the conversion tells of each block, as the block stream writer
// names them in their order.
class ConversionTeller : public decode::BlockTeller {
public:
    using Place = std::function<decode::BlockPlace(const decode::BlockInfo &)>;
    using Done = std::function<void(const decode::WrittenBlock &)>;

    ConversionTeller(Place placeOf, Done done) : m_placeOf(std::move(placeOf)), m_done(std::move(done)) {}

    decode::BlockPlace PlaceOf(const decode::BlockInfo &info) override { return m_placeOf(info); }
    void Named(const decode::BlockInfo &, const decode::WrittenBlock &block) override
    {
        m_written.push_back(block.fileName);
        m_done(block);
    }

    // The names written, oldest first.
    const std::vector<std::string> &Written() const { return m_written; }

private:
    Place m_placeOf;
    Done m_done;
    std::vector<std::string> m_written;
};

} // namespace

void TForm1::Button1Click()
{
    OpenDialog1->Filter = QStringLiteral("*.*");
    OpenDialog1->Title = QStringLiteral("Mitschnitt oeffnen.");
    OpenDialog1->AllowMultiSelect = true;
    // From here on no other event gets in until the command has ended.
    const bool confirmed = OpenDialog1->Execute();
    convertChosen(confirmed);
}

void TForm1::convertChosen(bool confirmed)
{
    // What was converted is told on the status line, also when a failure
    // ended the conversion.
    ConversionTally tally;
    struct Tell {
        TForm1 *form;
        ConversionTally &tally;
        ~Tell()
        {
            if (tally.recordings == 0)
                return; // nothing converted
            form->LastResult = tally.Text();
            form->m_status->Refresh();
        }
    } tell{this, tally};

    if (!confirmed || OpenDialog1->Files.size() == 1) {
        try {
            convertRecording(confirmed, tally);
        } catch (...) {
            ++tally.failed;
            throw;
        }
        return;
    }
    // Several recordings: each in turn, as one click per file would; the
    // failure of one is shown in a box of its own (after the command) and
    // the next one is converted all the same.
    const QStringList files = OpenDialog1->Files;
    for (const QString &file : files) {
        OpenDialog1->FileName = file;
        platform::Guard([this, &tally] {
            try {
                convertRecording(true, tally);
            } catch (...) {
                ++tally.failed;
                throw;
            }
        });
    }
}

void TForm1::convertRecording(bool confirmed, ConversionTally &tally)
{
    const std::string chosen = platform::FileNameBytes(OpenDialog1->FileName);

    const bool binary = m_perBlockForm || CheckBox8->isChecked(); // per block: the file as stored

    std::string binaryRecording;
    std::string_view recording;
    try {
        // A chosen file is opened once: its bytes are the binary recording
        // and, as text, go into the text buffer.
        if (confirmed) {
            std::string bytes = decode::LoadRecording(chosen);
            Memo1->SetText(QByteArray::fromStdString(decode::NormalizeText(bytes)));
            m_memoSource = OpenDialog1->FileName;
            m_memoEdits = Memo1->Edits();
            if (binary)
                binaryRecording = std::move(bytes);
        }
        if (!binary) {
            recording = Memo1->View();
        } else if (confirmed) {
            recording = binaryRecording;
        } else if (!chosen.empty()) {
            binaryRecording = decode::LoadBinaryRecording(chosen);
            recording = binaryRecording;
        }
    } catch (const std::bad_alloc &) {
        const QLocale german(QLocale::German, QLocale::Germany);
        throw platform::EMessage(
            QStringLiteral("Nicht genug Arbeitsspeicher, um die Aufnahme %1 (%2 Bytes) zu laden")
                .arg(OpenDialog1->FileName, german.toString(QFileInfo(OpenDialog1->FileName).size()))
                .toStdString());
    }

    // Where the pictures came from: the file, or in text mode the text
    // buffer, which holds the file loaded last while it is unchanged and
    // otherwise the received text.
    QString source = OpenDialog1->FileName;
    if (!binary && !confirmed)
        source = Memo1->Edits() == m_memoEdits && !m_memoSource.isEmpty() ? m_memoSource
                                                                          : QStringLiteral("Empfangstext");
    if (source.isEmpty() || (!confirmed && recording.empty()))
        return; // nothing chosen yet, nothing held: nothing happens
    ++tally.recordings;
    tally.recording = QFileInfo(source).fileName();

    // One pass over the recording: each complete block goes through the
    // block writer, which names it afresh at its end marker, judges it and
    // writes its journal line. In binary mode the places are those of the
    // file; in text mode they are of the loaded text, whose line breaks
    // differ from the file's, and are left out of the journal. Showing
    // every picture in turn leaves the last one that loads in the picture
    // area; decoding only that one gives the same result without decoding
    // all the others.
    const std::string sourceBytes = platform::FileNameBytes(source);
    decode::StreamOptions form;
    form.form = m_perBlockForm ? decode::PayloadForm::Auto
                : binary       ? decode::PayloadForm::Binary
                               : decode::PayloadForm::Hex;
    // The text is taken as it stands: a file's line breaks were rewritten
    // when it was loaded, and received text is scanned as the live scan
    // sees it.
    form.textAsIs = true;
    // The blocks are judged on all cores.
    std::optional<decode::JudgeWorkers> workers;
    if (decode::JudgeWorkers::Cores() > 1)
        workers.emplace(decode::JudgeWorkers::Cores());
    ConversionTeller teller(
        [&](const decode::BlockInfo &info) {
            decode::BlockPlace place{sourceBytes, std::nullopt, std::nullopt};
            if (binary) {
                place.start = info.start;
                place.end = info.end;
            }
            return place;
        },
        [&](const decode::WrittenBlock &block) {
            tally.Add(block.verdict.verdict);
            TellJournal(block);
        });
    // The blocks are judged on the workers (when given) and named and told
    // in their order.
    decode::BlockStreamWriter receiver(pictureWriting(m_perBlockForm ? decode::TakenAs::Decided
                                                      : binary       ? decode::TakenAs::Raw
                                                                     : decode::TakenAs::Hex),
                                       teller, workers ? &*workers : nullptr);
    // The newest written picture that loads is shown.
    auto showLast = [this, &teller] {
        if (!CheckBox1->isChecked())
            return;
        const std::vector<std::string> &written = teller.Written();
        (void)std::find_if(written.rbegin(), written.rend(), [this](const std::string &name) {
            return Image1->LoadFromFile(QFile::decodeName(QByteArray::fromStdString(name)));
        });
    };
    try {
        decode::StreamMemory(recording, form, receiver);
        receiver.Drain();
    } catch (const platform::EPlatformError &e) {
        // A picture file that can't be made or written: the system's reason
        // (as the writer gave it) on a line of its own.
        const int reason = e.Error();
        showLast();
        if (e.Kind() == platform::ErrorKind::FileCreate || e.Kind() == platform::ErrorKind::Write)
            throw platform::WithReason(e, reason);
        throw;
    } catch (...) {
        // The pictures written before the failure stay, and so does the
        // display of the last of them.
        showLast();
        throw;
    }
    showLast();
}

decode::BlockWriterOptions TForm1::pictureWriting(decode::TakenAs takenAs)
{
    // The pictures and their journal go into the picture folder by its
    // path: one made again under it after it was removed takes them, though
    // the current folder is still the removed one. Their names stay
    // relative to it, as the user gave the save name.
    const std::string folder = platform::FileNameBytes(CurrentPictureFolder());
    m_journal.SetDirectory(folder);
    decode::BlockWriterOptions o;
    o.base = folder;
    o.saveName = platform::FileNameBytes(Edit2->text());
    o.takenAs = takenAs;
    o.journal = &m_journal;
    return o;
}

void TForm1::TellJournal(const decode::WrittenBlock &block)
{
    if (block.journalMessage)
        platform::ShowErrorLater(QString::fromStdString(*block.journalMessage));
    if (block.journalNote)
        platform::ShowErrorLater(QString::fromStdString(*block.journalNote));
}
