/*
 * Asks which pictures go into a time-lapse film and has a separate program write it. TFilmDialog
 * picks pictures from the model by selection or time span, tallies what will go in, and closes
 * with accept only for a free .mp4 or .webm name. TFilmJob starts the program, hands it the
 * picture list on standard input, and reads progress and result from its standard output and
 * messages from its standard error. A run that ends or can't start goes through report, which
 * emits finished once and then deletes the job; stopNow ends the program without a report.
 */
#include "FilmDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// In the order of the size box's entries, as Options uses the box's index here. The empty first
// size stands for "wie das größte Bild", and the job then passes no --size.
const QSize filmSizes[] = {QSize(), QSize(320, 240), QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)};

// "Zeitraffer.mp4" in the folder, or "Zeitraffer_2.mp4" and on when that is
// taken: a film replaces no file.
QString freeFilmName(const QString &folder)
{
    const QDir dir(folder);
    QString name = dir.filePath(QStringLiteral("Zeitraffer.mp4"));
    // exists() follows a link, so a link to nothing needs the second test. The search ends at
    // Zeitraffer_999.mp4 even if that is taken, and accept() then refuses it.
    for (int n = 2; (QFileInfo(name).exists() || QFileInfo(name).isSymLink()) && n < 1000; ++n)
        name = dir.filePath(QStringLiteral("Zeitraffer_%1.mp4").arg(n));
    return name;
}

} // namespace

TFilmDialog::TFilmDialog(const PictureModel &model, const QStringList &selected, QWidget *parent)
    : QDialog(parent), m_model(model), m_selected(selected)
{
    setObjectName(QStringLiteral("Zeitraffer"));
    setWindowTitle(QStringLiteral("Zeitraffer erstellen"));

    Selected = new QRadioButton(QStringLiteral("&Ausgewählte Bilder (%1)").arg(selected.size()), this);
    Range = new QRadioButton(QStringLiteral("&Zeitraum:"), this);
    From = new QDateTimeEdit(this);
    To = new QDateTimeEdit(this);
    for (QDateTimeEdit *e : {From, To}) {
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    // The first and last picture give the whole span only while the model keeps its pictures in
    // time order.
    const std::vector<PictureInfo> &all = model.All();
    if (!all.empty()) {
        From->setDateTime(all.front().Time());
        To->setDateTime(all.back().Time());
    }
    // A single selected picture can be chosen, but the dialog then starts on the time span; it
    // starts on the selection from two pictures on.
    Selected->setEnabled(!selected.isEmpty());
    (selected.size() > 1 ? Selected : Range)->setChecked(true);

    Fps = new QSpinBox(this);
    Fps->setRange(1, 120);
    Fps->setValue(10);
    Size = new QComboBox(this);
    Size->addItem(QStringLiteral("wie das größte Bild"));
    for (std::size_t i = 1; i < std::size(filmSizes); ++i)
        Size->addItem(QStringLiteral("%1×%2").arg(filmSizes[i].width()).arg(filmSizes[i].height()));
    FileName = new QLineEdit(freeFilmName(model.Folder()), this);
    auto *browse = new QPushButton(QStringLiteral("&Durchsuchen…"), this);
    connect(browse, &QPushButton::clicked, this, &TFilmDialog::choose);

    auto *range = new QHBoxLayout;
    range->addWidget(Range);
    range->addWidget(From);
    range->addWidget(new QLabel(QStringLiteral("bis"), this));
    range->addWidget(To);
    auto *file = new QHBoxLayout;
    file->addWidget(FileName, 1);
    file->addWidget(browse);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Bilder:"), Selected);
    form->addRow(QString(), range);
    Range->setToolTip(QStringLiteral("Beide Zeiten eingeschlossen, bis zum Ende der Sekunde"));
    form->addRow(QStringLiteral("Bilder pro &Sekunde:"), Fps);
    form->addRow(QStringLiteral("&Größe:"), Size);
    auto *fileLabel = new QLabel(QStringLiteral("&Film (MP4 oder WebM):"), this);
    fileLabel->setBuddy(FileName);
    form->addRow(fileLabel, file);
    form->addRow(new QLabel(QStringLiteral("Nur ganze Bilder (Befund „Bild“), in der Zeitfolge des Journals."), this));

    Tally = new QLabel(this);
    Tally->setObjectName(QStringLiteral("Tally"));
    Tally->setWordWrap(true);
    form->addRow(Tally);
    // The two radio buttons exclude each other, so a change of either one toggles Selected, and
    // this one connection covers both.
    connect(Selected, &QRadioButton::toggled, this, &TFilmDialog::tally);
    connect(From, &QDateTimeEdit::dateTimeChanged, this, &TFilmDialog::tally);
    connect(To, &QDateTimeEdit::dateTimeChanged, this, &TFilmDialog::tally);
    // The dates and buttons were set before the signals were connected, so the first text needs
    // its own call.
    tally();

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Erstellen"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFilmDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFilmDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TFilmDialog::choose()
{
    // A film never replaces a file: the dialog asks nothing about it,
    // accept() refuses a name that is taken.
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Zeitraffer speichern unter"),
                                                      FileName->text(), QStringLiteral("Film (*.mp4 *.webm)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!name.isEmpty())
        FileName->setText(name);
}

// A selection is matched by file name, a time span by the time taken. The field shows whole
// seconds, so an end of 12:00:05 also takes in a picture of 12:00:05.999. A start after the end
// chooses nothing.
bool TFilmDialog::chosen(const PictureInfo &p) const
{
    return Selected->isChecked() ? m_selected.contains(p.fileName)
                                 : p.takenMs >= From->dateTime().toMSecsSinceEpoch()
                                       && p.takenMs <= To->dateTime().toMSecsSinceEpoch() + 999;
}

// Walks the model and not the selection, so the film follows the model's order whatever order the
// pictures were selected in.
QStringList TFilmDialog::Pictures() const
{
    QStringList pictures;
    for (const PictureInfo &p : m_model.All()) {
        if (ForFilm(p) && chosen(p))
            pictures << m_model.PathOf(p);
    }
    return pictures;
}

// Puts each chosen picture into one of three groups: whole, without journal, or left out with its
// verdict. Of 10 in the time span with 7 whole, 1 without journal and 2 left out, the text says
// that 7 and 1 go in and 2 don't, with the verdicts as the reason. Pictures() decides by ForFilm
// instead, so a change to either test must keep the two in step.
void TFilmDialog::tally()
{
    int all = 0, whole = 0, unjournaled = 0;
    std::map<int, QString> why; // the verdicts of those left out, in the verdicts' order
    for (const PictureInfo &p : m_model.All()) {
        if (!chosen(p))
            continue;
        ++all;
        // A verdict's name is kept once however many pictures share it, since emplace leaves an
        // entry that is there.
        if (p.Whole())
            ++whole;
        else if (!p.journaled)
            ++unjournaled;
        else
            why.emplace(int(p.entry.verdict.verdict), p.VerdictText());
    }
    const QLocale de(QLocale::German);
    const QString chosenText = Selected->isChecked() ? QStringLiteral("Ausgewählte Bilder (%1)").arg(de.toString(all))
                               : all == 1            ? QStringLiteral("Zeitraum (1 Bild)")
                                                     : QStringLiteral("Zeitraum (%1 Bilder)").arg(de.toString(all));
    QStringList going;
    if (whole)
        going << (whole == 1 ? QStringLiteral("1 ganzes Bild")
                             : QStringLiteral("%1 ganze Bilder").arg(de.toString(whole)));
    if (unjournaled)
        going << QStringLiteral("%1 ohne Journal (beim Erstellen geprüft)").arg(de.toString(unjournaled));
    const int in = whole + unjournaled;
    QString text = chosenText + QStringLiteral(": ");
    if (!in)
        text += QStringLiteral("keines geht in den Film");
    else
        text += going.join(QStringLiteral(" und ")) + (in == 1 ? QStringLiteral(" geht") : QStringLiteral(" gehen"))
                + QStringLiteral(" in den Film");
    // A picture left out has put its verdict into `why`, so the reason in brackets is not missing
    // when `out` is above 0.
    if (const int out = all - in) {
        QStringList reasons;
        for (const auto &[verdict, name] : why)
            reasons << name;
        const QString reason = reasons.join(QStringLiteral(" oder "));
        text += in ? QStringLiteral(", %1 nicht (%2)").arg(de.toString(out), reason)
                   : QStringLiteral(" (%1)").arg(reason);
    }
    Tally->setText(text);
}

FilmOptions TFilmDialog::Options() const
{
    // A box without a current entry has index -1, which is taken as the first size.
    return FilmOptions{Fps->value(), filmSizes[std::size_t(std::max(0, Size->currentIndex()))]};
}

// The tests run in order and the first that fails is the one told; the dialog then stays open with
// its entries as they were.
void TFilmDialog::accept()
{
    QString why;
    const QString name = FileName->text().trimmed();
    if (!name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
        && !name.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive))
        why = QStringLiteral("Der Name des Films endet auf .mp4 oder .webm: %1").arg(name);
    else if (Pictures().isEmpty())
        why = QStringLiteral("Unter den gewählten Bildern ist kein ganzes Bild.");
    else if (QFileInfo(name).exists() || QFileInfo(name).isSymLink())
        why = QStringLiteral("%1 gibt es schon; ein Film ersetzt keine Datei. Bitte einen anderen Namen wählen.")
                  .arg(QDir::toNativeSeparators(name));
    if (!why.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), why);
        return;
    }
    // The trimmed name goes back into the field, so that whoever reads FileName gets the name that
    // was checked.
    FileName->setText(name);
    QDialog::accept();
}

// The program is looked for beside the application's own executable, not along the search path.
QString TFilmJob::DefaultProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("bravelko-zeitraffer.exe");
#else
    const QString name = QStringLiteral("bravelko-zeitraffer");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

TFilmJob::TFilmJob(const QString &program, const QString &fileName, const QStringList &pictures,
                   const FilmOptions &options, QWidget *window)
    : QObject(window), m_program(program), m_fileName(fileName), m_target(QFileInfo(fileName).absoluteFilePath())
{
    Progress = new QProgressDialog(
        QStringLiteral("Zeitraffer %1 wird geschrieben…").arg(QDir::toNativeSeparators(fileName)),
        QStringLiteral("Abbrechen"), 0, int(pictures.size()), window);
    Progress->setWindowTitle(QStringLiteral("Zeitraffer"));
    Progress->setMinimumDuration(0);
    // Without these two the dialog would reset and hide itself at the last picture, while the
    // program may still be finishing the file.
    Progress->setAutoClose(false);
    Progress->setAutoReset(false);
    Progress->setValue(0);
    connect(Progress, &QProgressDialog::canceled, this, &TFilmJob::cancel);
    m_kill.setSingleShot(true);
    m_kill.setTimerType(Qt::PreciseTimer); // never before StopMs
    m_kill.setInterval(StopMs);
    connect(&m_kill, &QTimer::timeout, this, [this] { m_process->kill(); });

    // For 10 pictures a second at 640×480 the arguments are: --fortschritt --fps 10 --size 640x480
    // --liste - -- and the film's name.
    QStringList args{QStringLiteral("--fortschritt"), QStringLiteral("--fps"), QString::number(options.fps)};
    if (!options.size.isEmpty())
        args << QStringLiteral("--size")
             << QStringLiteral("%1x%2").arg(options.size.width()).arg(options.size.height());
    // The pictures come on standard input, in their order; the film's name
    // after "--" is never taken for an option.
    args << QStringLiteral("--liste") << QStringLiteral("-") << QStringLiteral("--") << fileName;
    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments(args);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TFilmJob::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        // FFmpeg's libraries may say much; the tool's own line comes last.
        m_errors += m_process->readAllStandardError();
        // Keeps the end of the output, where ended() looks for the tool's message, and bounds the
        // memory.
        if (m_errors.size() > 65536)
            m_errors = m_errors.right(65536);
    });
    connect(m_process, &QProcess::finished, this, &TFilmJob::ended);
    // A program that fails to start emits no finished signal, so it is handled here. A crash emits
    // both signals and is left to ended().
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            notStarted();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TFilmJob::stopNow);
    // Started only after all signals are connected, since a failed start may be told from within
    // start().
    m_process->start();
    if (m_process->state() != QProcess::NotRunning) {
        m_process->write(FilmListBytes(pictures));
        // Closes once the list is written; the program sees the end of its input by this.
        m_process->closeWriteChannel();
    }
}

TFilmJob::~TFilmJob()
{
    stopNow();
    // The progress dialog is a child of the window, not of the job, and would otherwise outlast
    // it.
    delete Progress;
}

// Only asks the program to stop; m_kill ends it if it is still running after StopMs. The outcome
// is reported by ended(), when the process is really gone.
void TFilmJob::cancel()
{
    if (m_over || m_cancelled)
        return;
    m_cancelled = true;
    m_process->terminate();
    m_kill.start();
}

// Output comes in arbitrary pieces, so a line is parsed once its line break is there and the rest
// waits in m_line. A Done line is only remembered: ended() reports it, after seeing how the
// process exited.
void TFilmJob::readOutput()
{
    m_line += m_process->readAllStandardOutput();
    for (qsizetype end; (end = m_line.indexOf('\n')) >= 0;) {
        const FilmReport r = ParseFilmLine(QByteArrayView(m_line).first(end));
        m_line.remove(0, end + 1);
        if (r.kind == FilmReport::Progress && Progress)
            Progress->setValue(r.done);
        else if (r.kind == FilmReport::Done)
            m_written = r.result;
    }
    if (m_line.size() > 4096) // no line of the tool's
        m_line.clear();
}

void TFilmJob::ended(int code, QProcess::ExitStatus status)
{
    // The line with the result may still be unread when the process ends, so the rest is taken in
    // before judging.
    readOutput();
    m_errors += m_process->readAllStandardError();
    // Success needs both the exit code and a result that says the film was written. This stands
    // before the test for a cancel, so a film completed in spite of one is told as written.
    if (status == QProcess::NormalExit && (code == 0 || code == 3) && m_written.outcome == FilmResult::Written) {
        report(m_written);
        return;
    }
    // Killed or crashed, it had no time to take its unfinished film away.
    if (status == QProcess::CrashExit)
        removePartial();
    FilmResult r;
    // Tested before the crash, because a program killed after a cancel also counts as crashed.
    if (m_cancelled) {
        r.outcome = FilmResult::Cancelled;
        report(r);
        return;
    }
    r.outcome = FilmResult::Failed;
    const QString program = QDir::toNativeSeparators(m_program);
    if (status == QProcess::CrashExit) {
#ifdef Q_OS_UNIX
        // A crash's exit code is the signal that ended it.
        const QString why = QStringLiteral("Signal %1, %2").arg(code).arg(QString::fromLocal8Bit(strsignal(code)));
#else
        const QString why = QStringLiteral("Code %1").arg(code);
#endif
        r.message = FilmFailure(m_fileName, QStringLiteral("%1 ist abgestürzt (%2)").arg(program, why));
        report(r);
        return;
    }
    // The tool's own message: its last line that names it.
    const QString prefix = QStringLiteral("bravelko-zeitraffer: ");
    QString told;
    // Searched from the end, so the last message wins over earlier ones and over what the
    // libraries wrote.
    const QStringList lines = QString::fromLocal8Bit(m_errors).split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend() && told.isEmpty(); ++line)
        if (line->startsWith(prefix))
            told = line->mid(prefix.size()).trimmed();
    // A message that already opens with the failure text for this film is taken as it is, so that
    // the opening doesn't appear twice.
    if (told.isEmpty())
        r.message = FilmFailure(m_fileName,
                                QStringLiteral("%1 endete mit Status %2 ohne Meldung").arg(program).arg(code));
    else if (told.startsWith(FilmFailure(m_fileName, QString())))
        r.message = told;
    else
        r.message = FilmFailure(m_fileName, told);
    report(r);
}

void TFilmJob::notStarted()
{
    // The file is looked at first to give a plain reason; the process's own error text serves when
    // the file seems startable.
    const QFileInfo info(m_program);
    const QString why = !info.exists()         ? QStringLiteral("die Datei gibt es nicht")
                        : !info.isFile()       ? QStringLiteral("es ist keine Datei")
                        : !info.isExecutable() ? QStringLiteral("die Datei ist nicht ausführbar")
                                               : m_process->errorString();
    FilmResult r;
    r.message = FilmFailure(
        m_fileName, QStringLiteral("%1 lässt sich nicht starten: %2").arg(QDir::toNativeSeparators(m_program), why));
    report(r);
}

// The first report stands and later ones are ignored. The queued call is dropped if the job is
// destroyed before it runs, and finished is then not emitted.
void TFilmJob::report(const FilmResult &result)
{
    if (m_over)
        return;
    m_over = true;
    m_kill.stop();
    // Told from the event loop, so that even a program that could not be
    // started is told to those who connect to `finished` after the job is
    // made.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (Progress)
                Progress->hide();
            emit finished(result, m_fileName);
            deleteLater();
        },
        Qt::QueuedConnection);
}

// Runs from the destructor and when the application quits, and blocks until the process ends, for
// up to StopMs and a further second. The signals are disconnected first, because waitForFinished
// would otherwise call ended() from within. A second call finds no process running and returns.
void TFilmJob::stopNow()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_cancelled = true;
    // Nothing more to tell: the job or the application ends.
    m_process->disconnect(this);
    m_process->terminate();
    if (!m_process->waitForFinished(StopMs)) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
    // Only a program that was killed, or is still there, needs its unfinished film cleared away
    // here.
    if (m_process->state() != QProcess::NotRunning || m_process->exitStatus() == QProcess::CrashExit)
        removePartial();
}

// Works on the film's folder. m_target was made absolute when the job was created, so a later
// change of the current folder doesn't lead elsewhere.
void TFilmJob::removePartial()
{
    RemoveFilmLeftovers(QFileInfo(m_target).path());
}
