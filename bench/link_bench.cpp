// Benchmarks of the link window, on a pseudo-terminal:
//   link_bench append [bytes] [rounds]
//                       cost of taking in one chunk with 1 KB and with 4 MB
//                       received, in turn, A B A B (default 5 rounds): the
//                       medians and the median of the pairwise ratios
//   link_bench stream [bytes] [rate]
//                       a stream at the line rate (default 4 MB at 921600 bit/s)
//                       through the link's real 20 ms poll, compared byte for byte
//                       with its capture file
//   link_bench idle [seconds]
//                       CPU use while connected to a quiet line
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/link_bench append

#include "bench/Support.h"

#include "link/Unit2.h"
#include "platform/Guard.h"
#include "portdialog/Unit3.h"
#include "tests/pty_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using bench::CpuSeconds;

// "FF " pairs, 26 to a line, or one endless line.
QByteArray hexText(qsizetype size, bool lines)
{
    const std::string bytes(std::size_t(size) / 3 + 1, '\xFF');
    return QByteArray::fromStdString(bench::HexText(bytes, {lines ? 26 : 0, "\r\n", false})).left(size);
}

// Microseconds per 28-byte chunk taken into the area and the capture file,
// the chunks being the continuation of the text already received.
double chunkCost(qsizetype already, bool shown, bool lines)
{
    constexpr int count = 2000;
    const QByteArray text = hexText(already + count * 28, lines);
    Form2->Memo1->SetText(text.left(already));
    if (shown)
        Form2->show();
    else
        Form2->hide();
    QCoreApplication::processEvents();
    auto capture = CaptureFile::Create(1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const QByteArray chunk = text.mid(already + i * 28, 28);
        capture->Append(chunk);
        Form2->Memo1->Append(chunk);
    }
    QCoreApplication::processEvents(); // the display's own layout work
    const double us = double(clock.nsecsElapsed()) / 1000.0 / count;
    capture->CloseAndRemoveIfEmpty();
    QFile::remove(capture->FileName());
    return us;
}

int append(qsizetype large, int rounds)
{
    std::printf("%-34s %12s %12s %8s   (Mediane aus %d Runden, klein und gross im Wechsel)\n", "Empfangsbereich",
                "bei 1 KB", "gross", "Faktor", rounds);
    for (const bool shown : {false, true}) {
        for (const bool lines : {true, false}) {
            std::vector<double> small, big;
            for (int round = 0; round < rounds; ++round) {
                small.push_back(chunkCost(1024, shown, lines));
                big.push_back(chunkCost(large, shown, lines));
            }
            std::printf("%-34s %9.2f µs %9.2f µs %8.2f  (gross = %lld Bytes)\n",
                        QStringLiteral("%1, %2")
                            .arg(shown ? "sichtbar" : "verborgen", lines ? "Zeilen" : "eine Zeile")
                            .toUtf8()
                            .constData(),
                        bench::Median(small), bench::Median(big), bench::MedianRatio(small, big), (long long)large);
        }
    }
    return 0;
}

int stream(qsizetype size, int rate)
{
    PtyLine pty(3);
    ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
    Form3->Edit2->setText(QString::number(rate));
    Form2->Button1->click();
    if (!Form2->CheckBox1->isChecked())
        return 1;

    QByteArray sent(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        sent[i] = char((i * 131 + i / 977) & 0xff); // every value, 0 included
    const double bytesPerSecond = rate / 10.0;      // 8 data bits, start and stop bit

    std::atomic<bool> done{false};
    std::atomic<qsizetype> maxBacklog{0};
    std::thread device([&] {
        // The device side: the bytes that are due by now, never faster.
        const bench::Clock::time_point start = bench::Clock::now();
        qsizetype written = 0;
        while (written < size) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const double elapsed = bench::MillisecondsSince(start) / 1000;
            const qsizetype due = std::min<qsizetype>(size, qsizetype(elapsed * bytesPerSecond));
            while (written < due) {
                const ssize_t n = ::write(pty.Master(), sent.constData() + written, size_t(due - written));
                if (n <= 0)
                    break;
                written += n;
            }
            if (due - written > maxBacklog)
                maxBacklog = due - written; // the link fell behind the line
        }
        done = true;
    });

    QElapsedTimer clock;
    clock.start();
    const double cpu0 = CpuSeconds();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (done && Form2->Capture().IsOpen() && QFileInfo(Form2->Capture().FileName()).size() >= size)
            QCoreApplication::quit();
        if (clock.elapsed() > 1000 * (size / bytesPerSecond) + 30000)
            QCoreApplication::quit();
    });
    watch.start(100);
    QCoreApplication::exec();
    device.join();
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    const QString name = Form2->Capture().FileName();
    Form2->Button3->click();

    QFile file(name);
    file.open(QIODevice::ReadOnly);
    const QByteArray got = file.readAll();
    qsizetype same = 0;
    while (same < std::min(got.size(), sent.size()) && got[same] == sent[same])
        ++same;
    std::printf(
        "%lld Bytes mit %d bit/s gesendet in %.1f s, im Mitschnitt %lld Bytes, "
        "gleich bis Byte %lld, %s; größter Rückstand der Leitung %lld Bytes; CPU %.1f %%\n",
        (long long)size, rate, seconds, (long long)got.size(), (long long)same, got == sent ? "vollständig" : "FEHLT",
        (long long)maxBacklog.load(), 100.0 * cpu / seconds);
    file.remove();
    return got == sent ? 0 : 1;
}

int idle(int seconds)
{
    PtyLine pty(3);
    Form2->Button1->click();
    if (!Form2->CheckBox1->isChecked())
        return 1;
    const double cpu0 = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double wall = clock.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    const QString name = Form2->Capture().FileName();
    Form2->Button3->click();
    QFile::remove(name);
    std::printf("ruhige Leitung, %.1f s verbunden: CPU %.3f s = %.2f %% eines Kerns\n", wall, cpu, 100.0 * cpu / wall);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::SetErrorPresenter(
        [](const QString &text, const QString &) { std::fprintf(stderr, "Fehler: %s\n", text.toUtf8().constData()); });
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    Form3 = new TForm3;
    Form2 = new TForm2;
    Form2->PortSettingsSource = [] { return Form3->Settings(); };
    const QStringList args = application.arguments();
    const QString mode = args.value(1, QStringLiteral("append"));
    if (mode == QLatin1String("append"))
        return append(args.value(2, QStringLiteral("4194304")).toLongLong(),
                      std::max(1, args.value(3, QStringLiteral("5")).toInt()));
    if (mode == QLatin1String("stream"))
        return stream(args.value(2, QStringLiteral("4194304")).toLongLong(),
                      args.value(3, QStringLiteral("921600")).toInt());
    if (mode == QLatin1String("idle"))
        return idle(args.value(2, QStringLiteral("10")).toInt());
    std::fprintf(stderr, "append [Bytes] [Runden] | stream [Bytes] [bit/s] | idle [Sekunden]\n");
    return 2;
}
