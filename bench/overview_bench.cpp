// The overview on a large picture folder: the time to its first screen,
// the time until the thumbnails of that screen are in (cache cold, then
// warm), the frames a second while scrolling, and the peak memory after
// scrolling through every row.
//
//   bench-overview [COUNT]    (10000 by default; offscreen)
//
// The folder (COUNT copies of a 320 x 240 picture with a journal line each)
// and the thumbnail cache are made in a temporary folder, outside the
// measurement.

#include "Support.h"

#include "../tests/JpegFixtures.h"

#include "app/Overview.h"
#include "decode/files/Journal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>

namespace {

void makeFolder(const QString &folder, int count)
{
    fixtures::JpegOptions o;
    o.width = 320;
    o.height = 240;
    const QByteArray jpeg = fixtures::EncodeJpeg(o);
    std::string journal = decode::JournalHeader();
    const std::time_t start = std::time(nullptr) - std::time_t(count) * 60;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("Kamera_%1.jpg").arg(1000000 + i);
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        decode::JournalEntry e;
        e.fileName = name.toStdString();
        e.size = std::uint64_t(jpeg.size());
        e.verdict.verdict = decode::Verdict::Picture;
        e.verdict.width = 320;
        e.verdict.height = 240;
        e.source = "Mitschnitt_COM_1.txt";
        journal += decode::JournalLine(e, start + std::time_t(i) * 60);
    }
    QFile j(folder + QStringLiteral("/Bilder.tsv"));
    if (!j.open(QIODevice::WriteOnly) || j.write(journal.data(), qint64(journal.size())) != qint64(journal.size()))
        qFatal("cannot write the journal");
}

// Rows of the view's screen whose thumbnail is not in yet.
int missing(TOverview &w)
{
    QListView *list = w.List;
    const QRect area = list->viewport()->rect();
    int n = 0;
    for (int r = 0; r < w.Model()->rowCount(); ++r) {
        const QRect item = list->visualRect(w.Model()->index(r));
        if (item.top() > area.bottom())
            break;
        if (!item.intersects(area))
            continue;
        // The placeholder is 128 x 96 grey; the test card's thumbnail is
        // red above.
        const QPixmap p = w.Model()->index(r).data(Qt::DecorationRole).value<QPixmap>();
        if (p.toImage().pixel(1, 1) == QColor(225, 225, 225).rgb())
            ++n;
    }
    return n;
}

struct Opening {
    double firstScreenMs = 0;
    double thumbnailsMs = 0;
};

Opening open(const QString &folder)
{
    Opening o;
    const auto start = bench::Clock::now();
    TOverview w(folder);
    w.resize(1280, 800);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        qFatal("window not shown");
    w.List->viewport()->repaint();
    o.firstScreenMs = bench::MillisecondsSince(start);
    while (missing(w) > 0)
        QTest::qWait(2);
    o.thumbnailsMs = bench::MillisecondsSince(start);
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir scratch;
    qputenv("XDG_CACHE_HOME", (scratch.path() + QStringLiteral("/cache")).toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString folder = scratch.path() + QStringLiteral("/Bilder");
    QDir().mkpath(folder);
    makeFolder(folder, count);

    const Opening cold = open(folder);
    std::vector<double> first, thumbs;
    for (int i = 0; i < 5; ++i) {
        const Opening warm = open(folder);
        first.push_back(warm.firstScreenMs);
        thumbs.push_back(warm.thumbnailsMs);
    }
    std::printf(
        "%d Bilder: erster Bildschirm %.0f ms (Cache leer: %.0f ms), Vorschaubilder darauf %.0f ms (Cache "
        "leer: %.0f ms)\n",
        count, bench::Median(first), cold.firstScreenMs, bench::Median(thumbs), cold.thumbnailsMs);

    // Scrolling: a third of a row a frame, each frame painted at once, the
    // thumbnails coming in on their workers meanwhile as they would.
    TOverview w(folder);
    w.resize(1280, 800);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    QScrollBar *bar = w.List->verticalScrollBar();
    const int step = std::max(1, w.List->gridSize().height() / 3);
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        const int frames = 120;
        const auto start = bench::Clock::now();
        for (int f = 0; f < frames; ++f) {
            bar->setValue(bar->value() + step * 4);
            w.List->viewport()->repaint();
            QCoreApplication::processEvents();
        }
        rates.push_back(frames / (bench::MillisecondsSince(start) / 1000));
    }
    // Through every row, a screen at a time, then back to the top.
    const int page = std::max(1, bar->pageStep());
    for (int v = 0; v <= bar->maximum(); v += page * 20) {
        bar->setValue(v);
        w.List->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    QTest::qWait(500);
    std::printf("Rollen: %.0f Bilder/s (Median, langsamste Runde %.0f); höchster Speicher %.0f MB\n",
                bench::Median(rates), *std::min_element(rates.begin(), rates.end()),
                double(bench::PeakResidentKiB()) / 1024);
    return 0;
}
