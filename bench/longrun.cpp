// Long unattended runs of the real windows (offscreen) against bravelko-sim
// on a pseudo-terminal, with the figures that say whether anything was lost:
//
//   bravelko-longrun schedule <hours> <minutes>
//       scheduled capture ("alle N Minuten") on the fake clock: every N
//       simulated minutes the program dials, waits for the modem, requests
//       a picture and hangs up after it
//   bravelko-longrun continuous <pictures> [hex|binary]
//       continuous capture ("Fortlaufend"), hex data (or "Binärdaten"), on
//       the fake clock
//   bravelko-longrun noise <bytes> <line bit/s> <noise bytes/s> <marker every>
//       random bytes with stray markers on a dialled line, in real time,
//       then one real picture and the cost of a live tick
//
// On the fake clock the platform's timers, tick count and pauses all run
// on simulated time: the timers fire as the clock is moved on, and each
// pause moves the clock by its full length while the event loop runs for a
// thousandth of it, so the simulator answers and the serial input is taken
// in meanwhile; no timer handler runs inside a pause, and a timer that fell
// due during it fires once afterwards.
//
// Each run prints what it checked and ends with one line
//   ROW | run | what | memory | CPU | pictures | capture | live tick |
// for bench/longrun.sh. The exit status is 0 when every picture and every
// captured byte matched, 1 otherwise.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bravelko-longrun ...

#include "bench/Support.h"
#include "tests/FakeTime.h"
#include "tests/Simulator.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/BlockingWait.h"
#include "platform/Controls.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "tools/sim/Block.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::StatusKiB;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files "<prefix><number><suffix>" in dir, by number.
QStringList byNumber(const QString &dir, const QString &prefix, const QString &suffix)
{
    std::map<qulonglong, QString> found;
    for (const QString &name : QDir(dir).entryList({prefix + '*' + suffix}, QDir::Files)) {
        bool ok = false;
        const qulonglong n = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()).toULongLong(&ok);
        if (ok)
            found[n] = QDir(dir).filePath(name);
    }
    QStringList out;
    for (const auto &[n, path] : found)
        out << path;
    return out;
}

QString printable(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x20 && b < 0x7F) ? QString(QChar(b)) : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Where two byte strings part, described for the record.
QString firstDifference(const QByteArray &sent, const QByteArray &kept)
{
    qsizetype i = 0;
    const qsizetype n = std::min(sent.size(), kept.size());
    while (i < n && sent[i] == kept[i])
        ++i;
    if (i == n && sent.size() == kept.size())
        return QStringLiteral("identical");
    return QStringLiteral("first difference at byte %1: sent \"%2\", kept \"%3\"")
        .arg(i)
        .arg(printable(sent.mid(i, 24)), printable(kept.mid(i, 24)));
}

// The camera: bravelko-sim as a child process, mapped as COM3.
class Camera {
public:
    explicit Camera(const QStringList &options)
    {
        qputenv("BRAVELKO_PORTS", m_ports.path().toLocal8Bit());
        QDir(m_work.path()).mkpath(QStringLiteral("sent"));
        m_sim.process.setStandardErrorFile(m_work.filePath(QStringLiteral("sim.err")));
        m_started = m_sim.Start(
            QStringList{"--ports", m_ports.path(), "--com", "3", "--save-dir", SentDir(), "--tee", TeeFile()}
            + options);
    }
    ~Camera() { Stop(); }

    bool Started() const { return m_started; }
    QString SentDir() const { return m_work.filePath(QStringLiteral("sent")); }
    QString TeeFile() const { return m_work.filePath(QStringLiteral("line.bin")); }
    qint64 BytesSent() const { return QFileInfo(TeeFile()).size(); }
    QStringList SentPictures() const { return byNumber(SentDir(), QStringLiteral("sent_"), QStringLiteral(".jpg")); }

    // Ends the simulator; returns what it said on stderr.
    QString Stop()
    {
        m_sim.Stop();
        return QString::fromUtf8(readFile(m_work.filePath(QStringLiteral("sim.err")))).trimmed();
    }

private:
    QTemporaryDir m_ports, m_work;
    Simulator m_sim;
    bool m_started = false;
};

// Simulated time for the platform's timers, tick count and pauses.
class FakeTime {
public:
    explicit FakeTime(std::uint32_t start) : m_now(start)
    {
        faketime::Use(m_now, [this](std::uint32_t ms) {
            m_now += ms;
            m_slept += ms;
            platform::TTimer::PassFakeTime(ms);
            // Real time for the simulator to answer and for the input to be
            // taken in; at least the simulator's connect delay for the
            // modem's 30 s.
            platform::BlockingWait(std::max<std::uint32_t>(1, ms / 1000));
        });
    }

    // Lets waiting events run, then moves the clock on.
    void Step(std::uint32_t ms)
    {
        QCoreApplication::processEvents();
        m_now += ms;
        platform::TTimer::AdvanceFakeClock(ms);
    }

    std::uint32_t Now() const { return m_now; }
    std::uint64_t Slept() const { return m_slept; }

private:
    std::uint32_t m_now;
    std::uint64_t m_slept = 0;
};

// The error boxes of a run, counted and printed instead of shown.
struct Messages {
    int count = 0;
    QString first;

    Messages()
    {
        platform::SetErrorPresenter([this](const QString &text, const QString &) {
            if (count++ == 0)
                first = text;
            std::printf("  error box: %s\n", qPrintable(text));
        });
    }
    Messages(const Messages &) = delete;
    Messages &operator=(const Messages &) = delete;

    // The end of a run's report: the boxes and what the simulator said.
    void Print(const QString &simSaid) const
    {
        std::printf("  error messages: %d%s%s\n", count, count ? ", the first: " : "", qPrintable(first));
        if (!simSaid.isEmpty())
            std::printf("  simulator: %s\n", qPrintable(simSaid));
    }
};

int simDidNotStart()
{
    std::fprintf(stderr, "bravelko-sim did not start\n");
    return 1;
}

struct Figures {
    long rssStart = 0, hwmStart = 0, rssEnd = 0, hwmEnd = 0;
    double cpuStart = 0, cpuEnd = 0;
    Clock::time_point realStart, realEnd;

    void Start()
    {
        rssStart = StatusKiB("VmRSS");
        hwmStart = StatusKiB("VmHWM");
        cpuStart = CpuSeconds(RUSAGE_SELF);
        realStart = Clock::now();
    }
    void End()
    {
        rssEnd = StatusKiB("VmRSS");
        hwmEnd = StatusKiB("VmHWM");
        cpuEnd = CpuSeconds(RUSAGE_SELF);
        realEnd = Clock::now();
    }
    double RealSeconds() const { return bench::Milliseconds(realEnd - realStart) / 1000; }
    double Cpu() const { return cpuEnd - cpuStart; }
    QString Memory() const
    {
        return QStringLiteral("RSS %1 → %2 MiB, HWM %3 → %4 MiB")
            .arg(rssStart / 1024.0, 0, 'f', 1)
            .arg(rssEnd / 1024.0, 0, 'f', 1)
            .arg(hwmStart / 1024.0, 0, 'f', 1)
            .arg(hwmEnd / 1024.0, 0, 'f', 1);
    }
    void Print() const
    {
        std::printf("  memory: VmRSS %ld KiB at the start, %ld KiB at the end; VmHWM %ld KiB → %ld KiB\n", rssStart,
                    rssEnd, hwmStart, hwmEnd);
        std::printf("  CPU of the program (user+sys): %.2f s in %.1f s real time\n", Cpu(), RealSeconds());
    }
};

// Capture files of the run, in order, against everything the camera sent.
struct CaptureCheck {
    qint64 sent = 0, kept = 0;
    int files = 0;
    bool identical = false;
    QString difference;

    void Run(const Camera &camera)
    {
        const QByteArray line = readFile(camera.TeeFile());
        QByteArray captured;
        const QStringList names = byNumber(QDir::currentPath(), QStringLiteral("Mitschnitt_COM_"),
                                           QStringLiteral(".txt"));
        for (const QString &name : names)
            captured += readFile(name);
        files = int(names.size());
        sent = line.size();
        kept = captured.size();
        identical = line == captured;
        difference = firstDifference(line, captured);
        std::printf("  capture: %lld bytes sent, %lld bytes kept in %d capture file(s): %s\n",
                    static_cast<long long>(sent), static_cast<long long>(kept), files, qPrintable(difference));
    }
    QString Cell() const
    {
        return QStringLiteral("%1 / %2 / %3")
            .arg(sent)
            .arg(kept)
            .arg(identical ? QStringLiteral("yes") : QStringLiteral("**no**"));
    }
};

QString pictureCell(qsizetype expected, qsizetype written, qsizetype same)
{
    const bool all = expected == written && written == same;
    return QStringLiteral("%1 / %2 / %3")
        .arg(expected)
        .arg(written)
        .arg(all ? QString::number(same) : QStringLiteral("**%1**").arg(same));
}

void printRow(const QString &run, const QString &what, const Figures &f, const QString &cpu, const QString &pictures,
              const CaptureCheck &capture, const QString &tick)
{
    std::printf("ROW | %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(run), qPrintable(what), qPrintable(f.Memory()),
                qPrintable(cpu), qPrintable(pictures), qPrintable(capture.Cell()), qPrintable(tick));
}

QStringList writtenPictures()
{
    return byNumber(QDir::currentPath(), QStringLiteral("Kamera_"), QStringLiteral(".jpg"));
}

// ---------------------------------------------------------------------------

int runSchedule(double hours, int minutes)
{
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    Camera camera({"--rate", "0", "--connect-delay", "10"});
    if (!camera.Started())
        return simDidNotStart();
    Messages messages;
    FakeTime time(1000000);
    CreateForms();

    // The user's set-up for pictures every N minutes through the modem:
    // hex pictures shown as they arrive, no download series.
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox8->setChecked(false);
    Form1->Edit3->setText(QString::number(minutes));
    Form1->CheckBox6->setChecked(true);

    int captures = 0;
    QObject::connect(Form1->Timer2, &platform::TTimer::fired, Form1, [&] { ++captures; });

    const std::uint64_t total = std::uint64_t(hours * 3600 * 1000);
    const std::uint32_t start = time.Now();
    Figures figures;
    figures.Start();
    std::uint64_t elapsed = 0;
    int reported = 0;
    for (;;) {
        const bool polling = Form1->Timer1->Enabled() || Form2->Timer1->Enabled();
        if (elapsed >= total && !Form2->CheckBox1->isChecked())
            break;
        if (elapsed >= total + 10 * 60 * 1000) {
            std::printf("  the last capture did not end within 10 simulated minutes\n");
            break;
        }
        time.Step(polling ? 20 : 1000);
        elapsed = std::uint32_t(time.Now() - start);
        if (captures / 24 > reported) {
            reported = captures / 24;
            std::printf("  %d captures, %.2f simulated hours, VmRSS %ld KiB\n", captures, elapsed / 3.6e6,
                        StatusKiB("VmRSS"));
            std::fflush(stdout);
        }
    }
    figures.End();
    Form1->CheckBox6->setChecked(false);
    Form2->Button3->click();
    const QString simSaid = camera.Stop();

    const double simulatedHours = double(elapsed) / 3.6e6;
    std::printf("scheduled capture every %d min, %.2f simulated hours (%llu s of pauses), %d captures started\n",
                minutes, simulatedHours, static_cast<unsigned long long>(time.Slept() / 1000), captures);
    figures.Print();
    std::printf("  CPU per simulated hour: %.2f s; CPU of the simulator: %.2f s\n", figures.Cpu() / simulatedHours,
                CpuSeconds(RUSAGE_CHILDREN));

    const QStringList sent = camera.SentPictures();
    const QStringList written = writtenPictures();
    const qsizetype expected = qsizetype(total / (std::uint64_t(minutes) * 60000));
    qsizetype same = 0;
    for (qsizetype i = 0; i < std::min(sent.size(), written.size()); ++i) {
        if (readFile(sent[i]) == readFile(written[i]))
            ++same;
        else
            std::printf("  picture %lld: %s differs from %s\n", static_cast<long long>(i + 1), qPrintable(written[i]),
                        qPrintable(sent[i]));
    }
    std::printf("  pictures: %lld expected, %lld sent by the camera, %lld written, %lld identical to the one sent\n",
                static_cast<long long>(expected), static_cast<long long>(sent.size()),
                static_cast<long long>(written.size()), static_cast<long long>(same));
    CaptureCheck capture;
    capture.Run(camera);
    messages.Print(simSaid);

    printRow(QStringLiteral("scheduled capture, %1 h").arg(simulatedHours, 0, 'f', 1),
             QStringLiteral("\"alle %1 Minuten\" with dialling and hang-up, hex, fake clock (simulated time), "
                            "simulator unpaced; %2 s real")
                 .arg(minutes)
                 .arg(figures.RealSeconds(), 0, 'f', 0),
             figures, QStringLiteral("%1 s per simulated hour").arg(figures.Cpu() / simulatedHours, 0, 'f', 2),
             pictureCell(expected, written.size(), same), capture, QStringLiteral("–"));
    const bool good = expected == written.size() && same == written.size() && sent.size() == written.size()
                      && capture.identical;
    return good ? 0 : 1;
}

// ---------------------------------------------------------------------------

int runContinuous(int pictures, bool binary)
{
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    // No acknowledgements: in continuous capture the live scan takes every
    // received character into the picture, so the camera must send nothing
    // but its blocks. It goes quiet after the last picture, so the line
    // ends with it.
    Camera camera({"--rate", "0", "--connect-delay", "10", "--no-ack", "--max-pictures", QString::number(pictures)});
    if (!camera.Started())
        return simDidNotStart();
    Messages messages;
    FakeTime time(1000000);
    CreateForms();
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox8->setChecked(binary);
    Form1->CheckBox7->setChecked(true);

    Figures figures;
    figures.Start();
    const std::uint32_t start = time.Now();
    int count = 0;
    int nudges = 0;
    QString last;
    std::uint32_t lastPictureAt = time.Now();
    const int reportEvery = pictures >= 10000 ? 1000 : 100;
    platform::Click(Form1->Button4);
    while (count < pictures) {
        time.Step(20);
        if (Form1->LastPictureName != last) {
            last = Form1->LastPictureName;
            ++count;
            lastPictureAt = time.Now();
            if (count % reportEvery == 0) {
                std::printf("  %d pictures, %.2f simulated hours, %.0f s real, VmRSS %ld KiB\n", count,
                            (time.Now() - start) / 3.6e6, bench::MillisecondsSince(figures.realStart) / 1000,
                            StatusKiB("VmRSS"));
                std::fflush(stdout);
            }
        } else if (time.Now() - lastPictureAt > 60000) {
            // No picture for a simulated minute: the chain stopped. Noted,
            // and started again as a user would, with "BILD".
            ++nudges;
            lastPictureAt = time.Now();
            platform::Guard([] { platform::Click(Form1->Button4); });
        }
    }
    // The camera is quiet now; everything it sent is taken in before the
    // link closes.
    for (int i = 0; i < 100 && Form2->BytesReceived() < quint64(camera.BytesSent()); ++i)
        time.Step(20);
    figures.End();
    Form2->Button3->click();
    const QString simSaid = camera.Stop();
    const double simulatedHours = (time.Now() - start) / 3.6e6;

    const char *form = binary ? "binary" : "hex";
    std::printf("continuous capture, %s data, %d pictures in %.2f simulated hours\n", form, count, simulatedHours);
    figures.Print();
    std::printf("  CPU per simulated hour: %.2f s; CPU of the simulator: %.2f s\n", figures.Cpu() / simulatedHours,
                CpuSeconds(RUSAGE_CHILDREN));
    std::printf("  sent lines kept in \"Datenfenster\": %d\n", Form2->Memo3->blockCount());

    // In continuous capture the live scan writes the received characters
    // as they are: with hex data a picture file holds the block's hex text,
    // with binary data the JPEG bytes without those of value 0, which the
    // received text drops.
    const QStringList sent = camera.SentPictures();
    const QStringList written = writtenPictures();
    qsizetype same = 0, decodesToSent = 0;
    int shown = 0;
    for (qsizetype i = 0; i < std::min(sent.size(), written.size()); ++i) {
        const QByteArray jpeg = readFile(sent[i]);
        QByteArray expected = jpeg;
        if (binary) {
            expected.removeIf([](char c) { return c == '\0'; });
        } else {
            const sim::Block block = sim::FrameBlock(jpeg.toStdString(), sim::DataForm::Hex);
            expected = QByteArray::fromStdString(
                block.bytes.substr(block.payloadBegin, block.payloadEnd - block.payloadBegin));
        }
        const QByteArray file = readFile(written[i]);
        if (file == expected)
            ++same;
        else if (shown++ < 5)
            std::printf("  picture %lld: %s is not the text sent (%lld bytes against %lld): %s\n",
                        static_cast<long long>(i + 1), qPrintable(written[i]), static_cast<long long>(file.size()),
                        static_cast<long long>(expected.size()), qPrintable(firstDifference(expected, file)));
        if (!binary && QByteArray::fromHex(file) == jpeg)
            ++decodesToSent;
    }
    std::printf("  pictures: %d requested, %lld sent by the camera, %lld written, %lld identical to the %s sent",
                pictures, static_cast<long long>(sent.size()), static_cast<long long>(written.size()),
                static_cast<long long>(same), binary ? "JPEG bytes other than 0" : "hex text");
    if (binary)
        std::printf("\n");
    else
        std::printf(", %lld of them decode to the JPEG sent\n", static_cast<long long>(decodesToSent));
    std::printf("  stalls restarted with \"BILD\": %d\n", nudges);
    CaptureCheck capture;
    capture.Run(camera);
    messages.Print(simSaid);

    printRow(QStringLiteral("continuous capture, %1 pictures%2").arg(pictures).arg(binary ? ", binary" : ""),
             QStringLiteral("\"Fortlaufend\", %1, fake clock (%2 simulated h), simulator unpaced; %3 s real%4")
                 .arg(binary ? QStringLiteral("\"Binärdaten\" (files hold the bytes other than 0)")
                             : QStringLiteral("hex data (files hold the hex text)"))
                 .arg(simulatedHours, 0, 'f', 1)
                 .arg(figures.RealSeconds(), 0, 'f', 0)
                 .arg(nudges ? QStringLiteral(", %1 stalls").arg(nudges) : QString()),
             figures, QStringLiteral("%1 s per simulated hour").arg(figures.Cpu() / simulatedHours, 0, 'f', 2),
             pictureCell(pictures, written.size(), same), capture, QStringLiteral("–"));
    const bool good = written.size() == pictures && same == pictures && sent.size() == pictures && capture.identical
                      && nudges == 0;
    return good ? 0 : 1;
}

// ---------------------------------------------------------------------------

// Runs the event loop for the given real milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int runNoise(qint64 bytes, unsigned rate, unsigned noiseRate, unsigned markerEvery)
{
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    QStringList options{"--rate",  QString::number(rate),      "--connect-delay", "10",
                        "--noise", QString::number(noiseRate), "--noise-bytes",   QString::number(bytes)};
    if (markerEvery > 0)
        options << "--noise-markers" << QString::number(markerEvery);
    Camera camera(options);
    if (!camera.Started())
        return simDidNotStart();
    Messages messages;
    platform::InstallBlockingSleep(); // real time, real pauses
    CreateForms();
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox8->setChecked(false);

    Figures figures;
    figures.Start();
    // Dial; the line then carries nothing but noise until the end.
    QTimer::singleShot(0, Form1, [] { platform::Guard([] { platform::Click(Form1->Button3); }); });
    QElapsedTimer quiet;
    quiet.start();
    quint64 lastReceived = 0;
    qint64 nextReport = 0;
    for (;;) {
        runFor(200);
        const quint64 received = Form2->BytesReceived();
        if (received != lastReceived) {
            lastReceived = received;
            quiet.restart();
        }
        if (qint64(received) >= nextReport) {
            nextReport += std::max<qint64>(bytes / 10, 1);
            std::printf("  %llu bytes received, %.0f s, VmRSS %ld KiB, received text %lld bytes\n",
                        static_cast<unsigned long long>(received), bench::MillisecondsSince(figures.realStart) / 1000,
                        StatusKiB("VmRSS"), static_cast<long long>(Form2->Memo1->Text().size()));
            std::fflush(stdout);
        }
        // The noise is over when the camera has sent it all and the program
        // has taken it all in.
        if (camera.BytesSent() >= bytes && qint64(received) == camera.BytesSent() && quiet.elapsed() > 1500)
            break;
    }
    const double noiseSeconds = bench::MillisecondsSince(figures.realStart) / 1000;
    const QStringList junk = writtenPictures();
    const qsizetype textSize = Form2->Memo1->Text().size();

    // The live tick as it costs now, the received text as the noise left it.
    std::vector<double> tick;
    tick.reserve(100);
    for (int i = 0; i < 100; ++i)
        tick.push_back(bench::TimeMs([] { Form1->Timer1Timer(); }));
    const double tickMedian = bench::Median(tick), tickMax = bench::Slowest(tick);
    const bool tickWrote = writtenPictures().size() != junk.size();

    // One real picture at the end.
    const QString before = Form1->LastPictureName;
    QTimer::singleShot(0, Form1, [] { platform::Guard([] { platform::Click(Form1->Button4); }); });
    QElapsedTimer waited;
    waited.start();
    while (Form1->LastPictureName == before && waited.elapsed() < 120000)
        runFor(50);
    const bool arrived = Form1->LastPictureName != before;
    // Everything sent is taken in before the link closes.
    quiet.restart();
    while (qint64(Form2->BytesReceived()) < camera.BytesSent() && quiet.elapsed() < 10000)
        runFor(50);
    runFor(500);
    figures.End();
    Form2->Button3->click();
    const QString simSaid = camera.Stop();

    std::printf(
        "noise: %lld bytes at %u bytes/s, line %u bit/s%s, stray markers about every %u bytes (0: none); "
        "%.1f s\n",
        static_cast<long long>(bytes), noiseRate, rate, rate == 0 ? " (unpaced)" : "", markerEvery, noiseSeconds);
    figures.Print();
    const double hoursReal = figures.RealSeconds() / 3600;
    std::printf("  CPU per real hour: %.1f s; CPU of the simulator: %.2f s\n", figures.Cpu() / hoursReal,
                CpuSeconds(RUSAGE_CHILDREN));
    std::printf("  received text left by the noise: %lld bytes; pictures written from noise: %lld\n",
                static_cast<long long>(textSize), static_cast<long long>(junk.size()));
    std::printf("  live tick over it (Form1->Timer1Timer), 100 ticks: median %.4f ms, slowest %.4f ms%s\n", tickMedian,
                tickMax, tickWrote ? " (a tick wrote a picture)" : "");

    const QStringList sent = camera.SentPictures();
    const QStringList written = writtenPictures();
    bool same = false;
    if (arrived && !sent.isEmpty()) {
        const QByteArray want = readFile(sent.last());
        const QByteArray got = readFile(QDir::current().filePath(Form1->LastPictureName));
        same = want == got;
        std::printf("  the picture requested at the end: %s, %lld bytes against %lld sent: %s\n",
                    qPrintable(Form1->LastPictureName), static_cast<long long>(got.size()),
                    static_cast<long long>(want.size()), qPrintable(firstDifference(want, got)));
    } else {
        std::printf("  the picture requested at the end did not arrive (%lld sent by the camera)\n",
                    static_cast<long long>(sent.size()));
    }
    CaptureCheck capture;
    capture.Run(camera);
    messages.Print(simSaid);

    const QString volume = QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
    const QString markers = markerEvery ? QStringLiteral("stray markers every ~%1 bytes").arg(markerEvery)
                                        : QStringLiteral("random bytes only");
    const QString line = rate ? QStringLiteral("line %1 bit/s").arg(rate) : QStringLiteral("line unpaced");
    const QString what = QStringLiteral("%1 of noise at %2 bytes/s (%3), %4, real time: %5 s")
                             .arg(volume)
                             .arg(noiseRate)
                             .arg(line, markers)
                             .arg(noiseSeconds, 0, 'f', 0);
    const QString pictures = QStringLiteral("1 / %1 / %2 (+%3 from noise)")
                                 .arg(arrived ? 1 : 0)
                                 .arg(same ? QStringLiteral("1") : QStringLiteral("**0**"))
                                 .arg(junk.size());
    printRow(QStringLiteral("noise, %1").arg(volume), what, figures,
             rate ? QStringLiteral("%1 s per real hour").arg(figures.Cpu() / hoursReal, 0, 'f', 1)
                  : QStringLiteral("%1 s for the whole volume").arg(figures.Cpu(), 0, 'f', 1),
             pictures, capture,
             QStringLiteral("median %1 ms, max %2 ms (%3 bytes of received text)")
                 .arg(tickMedian, 0, 'f', 4)
                 .arg(tickMax, 0, 'f', 4)
                 .arg(textSize));
    Q_UNUSED(written);
    return arrived && same && capture.identical ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString mode = args.value(1);
    auto number = [&](int i, double fallback) { return args.size() > i ? args[i].toDouble() : fallback; };
    int result = 2;
    if (mode == QLatin1String("schedule"))
        result = runSchedule(number(2, 24), int(number(3, 5)));
    else if (mode == QLatin1String("continuous"))
        result = runContinuous(int(number(2, 10000)), args.value(3) == QLatin1String("binary"));
    else if (mode == QLatin1String("noise"))
        result = runNoise(qint64(number(2, 41472000)), unsigned(number(3, 115200)), unsigned(number(4, 11520)),
                          unsigned(number(5, 100000)));
    else
        std::fprintf(stderr,
                     "Aufruf: bravelko-longrun schedule [Stunden] [Minuten] | continuous [Bilder] [hex|binary] | "
                     "noise [Bytes] [Bit/s] [Rauschbytes/s] [Marker alle N Bytes]\n");
    std::fflush(stdout);
    // The windows go with the process, as they do at "Beenden".
    std::_Exit(result);
}
