// Benchmarks of the live capture cycle, with the real windows (offscreen):
//   bench-acquisition tick [bytes] [runs]
//       one live tick (Form1->Timer1Timer: copy of the received data and
//       the live scan) with that much hex text received and no end marker
//       yet; median and slowest of the runs (default 1 MB, 500 runs)
//   bench-acquisition noise [seconds] [rate] [runs]
//       one live tick after that long of noise on the line (default one
//       hour at 115200 bit/s): random bytes with stray "CAM_E", "CAM_B"
//       without end and blocks cut short, as much of each 28-byte chunk as
//       the received text keeps; before each tick one poll period's worth
//       of new noise arrives
//   bench-acquisition latency [block bytes] [rate] [runs]
//       a hex picture streamed over a pseudo-terminal at the line rate
//       (default a block of at least 100 KB at 115200 bit/s, 5 runs); the
//       time from the write of its end marker to the picture in Image1
//   bench-acquisition memory [pictures] [pause divisor] [hex|binary]
//       continuous capture ("Fortlaufend", live raw mode) against
//       bravelko-sim (unpaced, --no-ack); resident memory after 100 and
//       after all pictures (default 1000; the command pauses cut to 1/100
//       of their length; the camera's data form hex, "CONDH")
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench-acquisition tick

#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/BlockingWait.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "tests/pty_fixture.h"
#include "tools/sim/Block.h"
#include "tools/sim/TestCard.h"

#include <QApplication>
#include <random>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident set size in KiB, from /proc/self/statm.
long residentKiB()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

void makeWindows()
{
    CreateForms();
}

// "CAM_B" CR LF, hex pairs in lines of 32, no end marker: what the live
// scan sees while a large hex picture is still arriving.
QByteArray unfinishedHexBlock(qsizetype size)
{
    QByteArray text("CAM_B\r\n");
    text.reserve(size);
    static const char digits[] = "0123456789ABCDEF";
    unsigned value = 0xD8;
    int pairs = 0;
    while (text.size() + 3 <= size) {
        value = value * 1103515245u + 12345u;
        const unsigned b = (value >> 16) & 0xFF;
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
        if (++pairs % 32 == 0 && text.size() + 2 <= size)
            text += "\r\n";
    }
    text.append(size - text.size(), ' ');
    return text;
}

int benchTick(qsizetype bytes, int runs)
{
    makeWindows();
    Form1->Timer1->SetEnabled(false); // ticks only when the benchmark calls them
    const QByteArray received = unfinishedHexBlock(bytes);
    Form2->Memo1->SetText(received);

    // As in use: the poll has added a chunk since the last tick, so the
    // copy meets a text it does not share yet.
    auto measure = [&](bool chunkBetween) {
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            if (chunkBetween)
                Form2->Memo1->Append(QByteArray("00 11 22 33 44 55 66 77 88 9"));
            const auto t0 = Clock::now();
            Form1->Timer1Timer();
            ms.push_back(millisecondsBetween(t0, Clock::now()));
        }
        if (!Form1->LastPictureName.isEmpty()) {
            std::fprintf(stderr, "unexpected picture %s\n", qPrintable(Form1->LastPictureName));
            std::exit(1);
        }
        return ms;
    };
    measure(false); // warm-up
    const std::vector<double> same = measure(false);
    Form2->Memo1->SetText(received);
    const std::vector<double> grown = measure(true);
    std::printf("live tick, %lld bytes of hex text received, no end marker, %d runs\n",
                static_cast<long long>(received.size()), runs);
    std::printf("  text unchanged since the last tick: median %.3f ms, slowest %.3f ms\n", median(same),
                *std::max_element(same.begin(), same.end()));
    std::printf("  28 bytes added before each tick:    median %.3f ms, slowest %.3f ms\n", median(grown),
                *std::max_element(grown.begin(), grown.end()));
    return 0;
}

// What `bytes` of noise on the line leave in the received text: random
// bytes with markers strewn in, each 28-byte chunk cut at its first 0.
class Noise {
public:
    QByteArray next(qsizetype bytes)
    {
        QByteArray kept;
        kept.reserve(bytes);
        static const char *const strays[] = {"CAM_E", "CAM_B", "CAM_B\r\nFF D8 FF ", "CAM_", "CAM_E\r\n"};
        while (bytes > 0) {
            QByteArray chunk(28, Qt::Uninitialized);
            for (char &c : chunk)
                c = char(m_rng());
            if (m_rng() % 64 == 0) {
                const QByteArray stray = strays[m_rng() % 5];
                chunk.replace(qsizetype(m_rng() % 20), stray.size(), stray);
            }
            chunk.truncate(std::min<qsizetype>(chunk.size(), bytes));
            bytes -= chunk.size();
            chunk.removeIf([](char c) { return c == '\0'; });
            kept += chunk;
        }
        return kept;
    }

private:
    std::mt19937 m_rng{2026u};
};

int benchNoise(int seconds, unsigned rate, int runs)
{
    makeWindows();
    Form1->Timer1->SetEnabled(false);
    Form1->CheckBox7->setChecked(false); // hex: the text is searched for pairs
    const qsizetype perSecond = rate / 10;
    const qsizetype perPoll = perSecond / 50; // a 20 ms poll period
    Noise noise;
    // A start marker first: the scan is inside a block that never ends.
    QByteArray received = "CAM_B\r\n" + noise.next(qsizetype(seconds) * perSecond);
    // A stray end marker would end that block; drop them from the bulk.
    received.replace("CAM_E", "CAM_e");
    Form2->Memo1->SetText(received);
    QElapsedTimer clock;
    clock.start();
    Form1->Timer1Timer();
    const double first = double(clock.nsecsElapsed()) / 1e6;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QByteArray more = noise.next(perPoll);
        more.replace("CAM_E", "CAM_e");
        Form2->Memo1->Append(more);
        const auto t0 = Clock::now();
        Form1->Timer1Timer();
        ms.push_back(millisecondsBetween(t0, Clock::now()));
    }
    if (!Form1->LastPictureName.isEmpty()) {
        std::fprintf(stderr, "unexpected picture %s\n", qPrintable(Form1->LastPictureName));
        return 1;
    }
    std::printf("live tick after %d s of noise at %u bit/s: %lld bytes received text, %d runs\n", seconds, rate,
                static_cast<long long>(Form2->Memo1->Text().size()), runs);
    std::printf("  first tick (the whole text new): %.3f ms\n", first);
    std::sort(ms.begin(), ms.end());
    std::printf("  %lld bytes added before each tick: median %.4f ms, 99th percentile %.4f ms, slowest %.3f ms\n",
                static_cast<long long>(perPoll), median(ms), ms[ms.size() * 99 / 100], ms.back());
    return 0;
}

// A real picture whose hex block is at least `size` bytes: the smallest
// test card, at the lowest quality, that makes it that big.
std::string hexBlockOfAtLeast(qsizetype size, std::string &jpeg)
{
    sim::Block block;
    for (int scale = 4; scale <= 16; ++scale) {
        sim::CardOptions card;
        card.width = 160 * scale;
        card.height = 120 * scale;
        card.label = "LATENZ";
        card.number = 7;
        const sim::Image image = sim::DrawTestCard(card);
        for (int quality = 75; quality <= 100; quality += 5) {
            jpeg = sim::EncodeJpeg(image, quality);
            block = sim::FrameBlock(jpeg, sim::DataForm::Hex);
            if (qsizetype(block.bytes.size()) >= size)
                return block.bytes;
        }
    }
    return block.bytes;
}

// Notes the moment the picture area paints a picture other than the one
// it showed before.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget *area, qint64 shownBefore) : m_area(area), m_before(shownBefore) { area->installEventFilter(this); }
    ~PaintWatch() override { m_area->removeEventFilter(this); }

    bool painted = false;
    Clock::time_point when;
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!painted && watched == m_area && event->type() == QEvent::Paint
            && Form1->Image1->Picture().cacheKey() != m_before) {
            painted = true;
            when = Clock::now();
            if (onPainted)
                onPainted();
        }
        return false;
    }

private:
    QWidget *m_area;
    qint64 m_before;
};

int benchLatency(qsizetype size, unsigned rate, int runs)
{
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    PtyLine line(3);
    if (!line.IsOpen()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    makeWindows();
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false); // no download after the picture: nothing else runs
    Form3->Edit2->setText(QString::number(rate));
    Form1->show(); // the picture counts when it is painted
    Form2->Button1->click();

    std::string jpeg;
    const std::string block = hexBlockOfAtLeast(size, jpeg);
    const std::size_t endAt = block.rfind("CAM_E") + 5; // just past the marker's last byte
    std::printf("hex picture: JPEG %zu bytes, block %zu bytes, %u bit/s (%.1f s on the line), %d runs\n",
                jpeg.size(), block.size(), rate, double(block.size()) * 10 / rate, runs);

    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        const QString before = Form1->LastPictureName;
        const qint64 shownBefore = Form1->Image1->Picture().cacheKey();
        std::atomic<bool> endWritten{false};
        Clock::time_point endTime;
        // The camera: the block at the line's pace, 10 bits a byte.
        std::thread camera([&] {
            const auto start = Clock::now();
            const double bytesPerSecond = rate / 10.0;
            std::size_t sent = 0;
            while (sent < block.size()) {
                const auto now = Clock::now();
                const double due = std::chrono::duration<double>(now - start).count() * bytesPerSecond;
                std::size_t until = std::min(block.size(), std::size_t(due));
                // The end marker's last byte goes out on its own, so its
                // moment is known.
                if (sent < endAt && until >= endAt)
                    until = endAt;
                if (until > sent) {
                    const ssize_t n = ::write(line.Master(), block.data() + sent, until - sent);
                    if (n > 0)
                        sent += std::size_t(n);
                    if (sent == endAt && !endWritten) {
                        endTime = Clock::now();
                        endWritten = true;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        QEventLoop loop;
        PaintWatch paint(Form1->Image1, shownBefore);
        paint.onPainted = [&loop] { loop.quit(); };
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(int(double(block.size()) * 10 / rate * 1000) + 10000);
        loop.exec();
        camera.join();
        if (!paint.painted || !endWritten || Form1->LastPictureName == before) {
            std::fprintf(stderr, "run %d: the picture was not shown\n", run + 1);
            return 1;
        }
        const double ms = millisecondsBetween(endTime, paint.when);

        latencies.push_back(ms);
        std::printf("  run %d: %.1f ms from CAM_E to the picture painted in Image1 (%s, %d x %d)\n", run + 1, ms,
                    qPrintable(Form1->LastPictureName), Form1->Image1->Picture().width(),
                    Form1->Image1->Picture().height());
        std::fflush(stdout);
        QFile written(Form1->LastPictureName);
        if (!written.open(QIODevice::ReadOnly) || written.readAll() != QByteArray(jpeg.data(), qsizetype(jpeg.size()))) {
            std::fprintf(stderr, "run %d: the picture written differs from the one sent\n", run + 1);
            return 1;
        }
    }
    std::printf("  median %.1f ms, slowest %.1f ms\n", median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
    Form2->Button3->click();
    return 0;
}

int benchMemory(int pictures, unsigned divisor, bool binary)
{
    QTemporaryDir cwd, ports;
    QDir::setCurrent(cwd.path());
    qputenv("BRAVELKO_PORTS", ports.path().toLocal8Bit());
    platform::SetSleepHandler([divisor](std::uint32_t ms) { platform::BlockingWait(ms / divisor); });
    int messages = 0;
    QString firstMessage;
    platform::SetErrorPresenter([&](const QString &text, const QString &) {
        if (messages++ == 0)
            firstMessage = text;
    });

    QProcess camera;
    camera.setProgram(QStringLiteral(BRAVELKO_SIM_BINARY));
    camera.setArguments({"--ports", ports.path(), "--com", "3", "--rate", "0", "--no-ack", "--connect-delay", "0"});
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start();
    QByteArray out;
    while (!out.contains("Anschluss: ") && camera.waitForReadyRead(5000))
        out += camera.readAllStandardOutput();
    if (!out.contains("Anschluss: ")) {
        std::fprintf(stderr, "bravelko-sim did not start\n");
        return 1;
    }

    makeWindows();
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox7->setChecked(true);
    Form1->CheckBox8->setChecked(binary);

    int count = 0;
    int nudges = 0;
    long rssStart = 0, rssAt100 = 0, rssEnd = 0;
    QString last;
    QElapsedTimer sinceLast, total;
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (Form1->LastPictureName != last) {
            last = Form1->LastPictureName;
            sinceLast.restart();
            ++count;
            if (count == 100)
                rssAt100 = residentKiB();
            if (count % 100 == 0) {
                std::printf("  %d pictures, %.1f s, %ld KiB resident\n", count, total.elapsed() / 1000.0,
                            residentKiB());
                std::fflush(stdout);
            }
            if (count >= pictures) {
                rssEnd = residentKiB();
                loop.quit();
            }
        } else if (sinceLast.elapsed() > 1500) {
            // A raw picture whose end marker stood behind a byte of value
            // 0 in its chunk never reaches the received-data area; the
            // cycle then waits for a block that nobody asks for.
            ++nudges;
            sinceLast.restart();
            Form1->Button4->click();
        }
    });
    rssStart = residentKiB();
    total.start();
    sinceLast.start();
    watch.start();
    Form1->Button4->click();
    loop.exec();
    Form2->Button3->click();

    std::printf("continuous capture, %s data, %d pictures in %.1f s (command pauses cut to 1/%u)\n",
                binary ? "binary" : "hex", count, total.elapsed() / 1000.0, divisor);
    if (rssAt100 > 0)
        std::printf("  resident: %ld KiB at the start, %ld KiB after 100, %ld KiB after %d pictures: %+.1f %%\n",
                    rssStart, rssAt100, rssEnd, count, 100.0 * double(rssEnd - rssAt100) / double(rssAt100));
    else
        std::printf("  resident: %ld KiB at the start, %ld KiB after %d pictures\n", rssStart, rssEnd, count);
    std::printf("  sent lines kept in \"Datenfenster\": %d\n", Form2->Memo3->blockCount());
    std::printf("  stalls restarted by a new request: %d\n", nudges);
    std::printf("  error messages: %d%s%s\n", messages, messages ? ", the first: " : "",
                qPrintable(firstMessage));
    camera.terminate();
    camera.waitForFinished(5000);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString mode = args.value(1);
    auto number = [&](int i, long long fallback) { return args.size() > i ? args[i].toLongLong() : fallback; };
    if (mode == QLatin1String("tick"))
        return benchTick(qsizetype(number(2, 1024 * 1024)), int(number(3, 500)));
    if (mode == QLatin1String("noise"))
        return benchNoise(int(number(2, 3600)), unsigned(number(3, 115200)), int(number(4, 500)));
    if (mode == QLatin1String("latency"))
        return benchLatency(qsizetype(number(2, 100 * 1024)), unsigned(number(3, 115200)), int(number(4, 5)));
    if (mode == QLatin1String("memory"))
        return benchMemory(int(number(2, 1000)), unsigned(std::max(1LL, number(3, 100))),
                           args.value(4) == QLatin1String("binary"));
    std::fprintf(stderr, "Aufruf: bench-acquisition tick [Bytes] [Läufe] | noise [Sekunden] [Bit/s] [Läufe] | latency [Blockbytes] [Bit/s] [Läufe] | "
                         "memory [Bilder] [Pausenteiler] [hex|binary]\n");
    return 2;
}
