// Benchmarks of the live capture cycle, with the real windows (offscreen):
//   bench-acquisition tick [bytes] [runs]
//       one live tick (Form1->Timer1Timer: copy of the received data and
//       the live scan) with that much hex text received and no end marker
//       yet; median and slowest of the runs (default 1 MB, 500 runs)
//   bench-acquisition latency [block bytes] [rate] [runs]
//       a hex picture streamed over a pseudo-terminal at the line rate
//       (default a block of at least 100 KB at 115200 bit/s, 5 runs); the
//       time from the write of its end marker to the picture in Image1
//   bench-acquisition uiwait [runs] [corpus dir]
//       every picture of the JPEG fuzz corpus and the crafted pictures of
//       bench-jpeg received as a live hex block: the longest time the
//       user-interface thread did not get round to a 1 ms timer, from the
//       block's arrival to its picture shown; the median and slowest of the
//       runs per picture, and the slowest of all
// The live tick after hours of noise, and memory over thousands of
// pictures, are measured by the long runs (bench/longrun.sh).
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench-acquisition tick

#include "bench/JpegInputs.h"
#include "bench/WindowSupport.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "portdialog/Unit3.h"
#include "tests/pty_fixture.h"
#include "tools/sim/Block.h"
#include "tools/sim/TestCard.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// BRAVELKO_BENCH_ARRIVING=1: with "Bild während der Übertragung zeigen"
// checked (give XDG_CONFIG_HOME a folder of its own: the choice is kept).
void makeWindows()
{
    CreateForms();
    if (qEnvironmentVariableIntValue("BRAVELKO_BENCH_ARRIVING"))
        Form1->BildwhrendderbertragungZeigen1->setChecked(true);
}

// "CAM_B" CR LF, hex pairs in lines of 32, no end marker: what the live
// scan sees while a large hex picture is still arriving.
QByteArray unfinishedHexBlock(qsizetype size)
{
    const std::string pairs = bench::HexText(bench::RandomBytes(1).Next(std::size_t(size) / 3), {32, "\r\n", false});
    return QByteArray::fromStdString("CAM_B\r\n" + pairs).left(size);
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
            ms.push_back(bench::TimeMs([] { Form1->Timer1Timer(); }));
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
    std::printf("  text unchanged since the last tick: median %.4f ms, slowest %.4f ms\n", bench::Median(same),
                bench::Slowest(same));
    std::printf("  28 bytes added before each tick:    median %.4f ms, slowest %.4f ms\n", bench::Median(grown),
                bench::Slowest(grown));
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
    std::printf("hex picture: JPEG %zu bytes, block %zu bytes, %u bit/s (%.1f s on the line), %d runs\n", jpeg.size(),
                block.size(), rate, double(block.size()) * 10 / rate, runs);

    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        const QString before = Form1->LastPictureName;
        const qint64 shownBefore = Form1->Image1->Picture().cacheKey();
        std::atomic<bool> endWritten{false};
        bench::Clock::time_point endTime;
        // The camera: the block at the line's pace, 10 bits a byte.
        std::thread camera([&] {
            const auto start = bench::Clock::now();
            const double bytesPerSecond = rate / 10.0;
            std::size_t sent = 0;
            while (sent < block.size()) {
                const auto now = bench::Clock::now();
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
                        endTime = bench::Clock::now();
                        endWritten = true;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        QEventLoop loop;
        // The paints of a picture other than the one shown before, once a
        // picture was written (not of the block as it arrives).
        bench::PaintWatch paint(Form1->Image1, [&] {
            return Form1->Image1->Picture().cacheKey() != shownBefore && Form1->LastPictureName != before;
        });
        paint.onPainted = [&loop] { loop.quit(); };
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(int(double(block.size()) * 10 / rate * 1000) + 10000);
        loop.exec();
        camera.join();
        if (paint.paints.empty() || !endWritten || Form1->LastPictureName == before) {
            std::fprintf(stderr, "run %d: the picture was not shown\n", run + 1);
            return 1;
        }
        const double ms = bench::Milliseconds(paint.paints.front() - endTime);

        latencies.push_back(ms);
        std::printf("  run %d: %.1f ms from CAM_E to the picture painted in Image1 (%s, %d x %d)\n", run + 1, ms,
                    qPrintable(Form1->LastPictureName), Form1->Image1->Picture().width(),
                    Form1->Image1->Picture().height());
        std::fflush(stdout);
        QFile written(Form1->LastPictureName);
        if (!written.open(QIODevice::ReadOnly)
            || written.readAll() != QByteArray(jpeg.data(), qsizetype(jpeg.size()))) {
            std::fprintf(stderr, "run %d: the picture written differs from the one sent\n", run + 1);
            return 1;
        }
    }
    std::printf("  median %.1f ms, slowest %.1f ms\n", bench::Median(latencies), bench::Slowest(latencies));
    Form2->Button3->click();
    return 0;
}

// The picture as the device sends it in hex: start marker, CR LF, pairs in
// lines of 16, end marker.
QByteArray hexBlock(const QByteArray &jpeg)
{
    const std::string pairs = bench::HexText(std::string_view(jpeg.constData(), std::size_t(jpeg.size())));
    return QByteArray::fromStdString("CAM_B\r\n" + pairs + "CAM_E");
}

int benchUiWait(int runs, const QString &corpusDir)
{
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    makeWindows();
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false); // no download after the picture: nothing else runs
    Form1->show();                       // painted as in use
    // Broken pictures are told in a box: counted, not shown.
    int boxes = 0;
    platform::SetErrorPresenter([&boxes](const QString &, const QString &) { ++boxes; });

    std::vector<bench::Input> inputs = bench::JpegCorpus(corpusDir);
    if (inputs.empty())
        std::fprintf(stderr, "bench-acquisition: no corpus files in %s\n", qPrintable(corpusDir));
    for (bench::Input &c : bench::CraftedJpegs())
        inputs.push_back(std::move(c));

    // The probe: a 1 ms timer; the longest gap between two of its calls is
    // the longest time the thread was held.
    bench::Clock::time_point last = bench::Clock::now();
    double longestGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const bench::Clock::time_point now = bench::Clock::now();
        longestGap = std::max(longestGap, bench::Milliseconds(now - last));
        last = now;
    });
    probe.start(1);

    std::printf("%-46s %9s %10s %10s %10s\n", "picture", "bytes", "median ms", "slowest ms", "shown ms");
    double worst = 0;
    std::string worstName;
    std::vector<double> allGaps;
    for (const bench::Input &in : inputs) {
        const QByteArray block = hexBlock(in.data);
        std::vector<double> gaps, shown;
        for (int run = 0; run < runs; ++run) {
            const QString before = Form1->LastPictureName;
            QEventLoop settle;
            QTimer::singleShot(30, &settle, &QEventLoop::quit);
            settle.exec();
            last = bench::Clock::now();
            longestGap = 0;
            const bench::Clock::time_point start = bench::Clock::now();
            Form2->Memo1->Append(block);
            // Until the picture is written and shown, and a little after.
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (Form1->LastPictureName != before)
                    loop.quit();
            });
            check.start(1);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
            const double toShown = bench::MillisecondsSince(start);
            QEventLoop after;
            QTimer::singleShot(20, &after, &QEventLoop::quit);
            after.exec();
            if (Form1->LastPictureName == before) {
                std::fprintf(stderr, "%s: no picture within 20 s\n", in.name.c_str());
                return 1;
            }
            gaps.push_back(longestGap);
            shown.push_back(toShown);
        }
        std::printf("%-46s %9lld %10.2f %10.2f %10.1f\n", in.name.c_str(), static_cast<long long>(in.data.size()),
                    bench::Median(gaps), bench::Slowest(gaps), bench::Median(shown));
        std::fflush(stdout);
        allGaps.insert(allGaps.end(), gaps.begin(), gaps.end());
        if (bench::Slowest(gaps) > worst) {
            worst = bench::Slowest(gaps);
            worstName = in.name;
        }
    }
    std::printf("longest wait of the user-interface thread: %.2f ms (%s); median over all runs %.2f ms; %d boxes\n",
                worst, worstName.c_str(), bench::Median(allGaps), boxes);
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
    if (mode == QLatin1String("latency"))
        return benchLatency(qsizetype(number(2, 100 * 1024)), unsigned(number(3, 115200)), int(number(4, 5)));
    if (mode == QLatin1String("uiwait"))
        return benchUiWait(int(number(2, 5)), args.value(3, QStringLiteral(BRAVELKO_JPEG_CORPUS)));
    std::fprintf(stderr,
                 "Aufruf: bench-acquisition tick [Bytes] [Läufe] | latency [Blockbytes] [Bit/s] [Läufe] | "
                 "uiwait [Läufe] [Korpus]\n");
    return 2;
}
