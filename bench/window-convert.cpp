// Converting a recording of 1000 pictures through the main window's
// conversion command, against the bare conversion scan on the same file.
//
//   build/bin/bench-window-convert [pictures] [rounds]
//
// Each round runs the window's command, the bare scan and the batch
// converter in turn (default 7 rounds); prints the median times and the
// medians of the pairwise ratios. The window's command loads the file into
// its text buffer as well (in both modes) and decodes the last picture for
// display.
#include "bench/Support.h"
#include "tests/JpegFixtures.h"
#include "tests/decode_testing/ConvertScan.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "decode/scan/Recording.h"
#include "decode/Scanner.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    CreateForms();
    Form1->Timer1->SetEnabled(false);

    fixtures::JpegOptions o;
    o.width = 320;
    o.height = 240;
    const QByteArray jpeg = fixtures::EncodeJpeg(o);
    QByteArray recording;
    for (int i = 0; i < count; ++i)
        recording += QByteArray("CAM_B\r\n") + jpeg + QByteArray("CAM_E\r\n");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("aufnahme.bin"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(recording) != recording.size())
            return 1;
    }
    const std::string fileName = QFile::encodeName(file).toStdString();
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &) -> std::optional<QString> { return file; });

    std::vector<double> window, bare, tool;
    for (int run = 0; run < rounds; ++run) {
        const QString out = dir.filePath(QStringLiteral("w%1").arg(run));
        QDir().mkpath(out);
        QDir::setCurrent(out);
        QElapsedTimer t;
        t.start();
        Form1->Button1->click();
        window.push_back(t.nsecsElapsed() / 1e6);

        const QString outBare = dir.filePath(QStringLiteral("b%1").arg(run));
        QDir().mkpath(outBare);
        QDir::setCurrent(outBare);
        t.restart();
        decode::ConvertOptions options;
        decode::ConvertScan(decode::LoadBinaryRecording(fileName), options, {});
        bare.push_back(t.nsecsElapsed() / 1e6);

        // The batch converter on the same file, as a process of its own.
        const QString outTool = dir.filePath(QStringLiteral("t%1").arg(run));
        QDir().mkpath(outTool);
        QProcess convert;
        t.restart();
        convert.start(QStringLiteral(BRAVELKO_CONVERT_PATH), {QStringLiteral("--dir"), outTool, file});
        convert.waitForFinished(-1);
        tool.push_back(t.nsecsElapsed() / 1e6);

        // The pictures only: the window and the converter also keep their
        // journal beside them.
        auto pictures = [](const QString &folder) {
            return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files).size();
        };
        if (pictures(out) != count || pictures(outBare) != count || pictures(outTool) != count)
            std::fprintf(stderr, "unexpected number of pictures\n");
    }
    // The ratios: the window's time over the other's, round by round.
    std::printf(
        "%d pictures, %.1f MB, medians of %d rounds: Button1Click %.1f ms, bravelko-convert %.1f ms "
        "(ratio %.2f), ConvertScan in process %.1f ms (ratio %.2f)\n",
        count, recording.size() / 1e6, rounds, bench::Median(window), bench::Median(tool),
        bench::MedianRatio(tool, window), bench::Median(bare), bench::MedianRatio(bare, window));
    std::fflush(stdout);
    std::_Exit(0);
}
