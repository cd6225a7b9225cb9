// The overview's memory over a large journal: the list model of a folder
// of COUNT pictures whose journal "Bilder.tsv" holds, besides their COUNT
// lines, lines of pictures that are no longer there up to a size in bytes.
// Its memory should follow the folder, not the journal.
//
//   bench-overview-memory --make FOLDER COUNT BYTES
//       makes FOLDER with COUNT small pictures and their journal, its
//       lines spread evenly among lines of absent pictures until the
//       journal has BYTES bytes (BYTES 0: the COUNT lines alone)
//   bench-overview-memory FOLDER
//       opens the folder's list model (offscreen), as the overview does,
//       and prints its rows, how many have their line, the time it took
//       and the peak resident set; bench/overview-memory.sh runs it under
//       /usr/bin/time.

#include "Support.h"

#include "../tests/JpegFixtures.h"

#include "decode/files/Journal.h"
#include "overview/PictureModel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

decode::JournalEntry entry(const std::string &name, std::uint64_t size, std::uint64_t from)
{
    decode::JournalEntry e;
    e.fileName = name;
    e.size = size;
    e.verdict.verdict = decode::Verdict::Picture;
    e.verdict.width = 64;
    e.verdict.height = 48;
    e.source = "Mitschnitt_COM_1700000000.txt";
    e.blockStart = from;
    e.blockEnd = from + size + 12;
    return e;
}

int make(const QString &folder, int count, long long bytes)
{
    if (!QDir().mkpath(folder))
        return 1;
    const QByteArray jpeg = fixtures::EncodeJpeg();
    // The journal's lines are counted from the length of an absent
    // picture's line, most of them.
    const std::time_t start = 1'700'000'000;
    const std::string sample = decode::JournalLine(entry("Alt_100000000.jpg", std::uint64_t(jpeg.size()), 100'000'000),
                                                   start);
    const long long lines = bytes > 0 ? std::max<long long>(count, bytes / (long long)sample.size()) : count;
    const long long every = lines / count; // one present picture's line in `every`

    QFile journal(folder + QStringLiteral("/Bilder.tsv"));
    if (!journal.open(QIODevice::WriteOnly))
        return 1;
    std::string out = decode::JournalHeader();
    long long written = qint64(out.size());
    int present = 0;
    std::uint64_t offset = 0;
    for (long long i = 0; i < lines || present < count; ++i) {
        std::string name;
        if (present < count && (i % every == every - 1 || lines - i <= count - present)) {
            name = "Kamera_" + std::to_string(100000000 + present) + ".jpg";
            QFile picture(folder + QLatin1Char('/') + QString::fromStdString(name));
            if (!picture.open(QIODevice::WriteOnly) || picture.write(jpeg) != jpeg.size())
                return 1;
            ++present;
        } else {
            name = "Alt_" + std::to_string(100000000 + i) + ".jpg";
        }
        out += decode::JournalLine(entry(name, std::uint64_t(jpeg.size()), offset), start + std::time_t(i));
        offset += std::uint64_t(jpeg.size()) + 100;
        if (out.size() >= (1u << 20)) {
            if (journal.write(out.data(), qint64(out.size())) != qint64(out.size()))
                return 1;
            written += qint64(out.size());
            out.clear();
        }
    }
    if (journal.write(out.data(), qint64(out.size())) != qint64(out.size()))
        return 1;
    written += qint64(out.size());
    std::printf("%s: %d Bilder, Journal %lld Bytes\n", qPrintable(folder), present, written);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--make"))
        return make(args[2], args[3].toInt(), args[4].toLongLong());
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "Aufruf: bench-overview-memory --make ORDNER ANZAHL BYTES | bench-overview-memory ORDNER\n");
        return 2;
    }
    const auto start = bench::Clock::now();
    PictureModel model(args[1]);
    const double ms = bench::MillisecondsSince(start);
    int journaled = 0;
    for (const PictureInfo &p : model.All())
        journaled += p.journaled ? 1 : 0;
    std::printf("%d Zeilen, %d mit Journalzeile, %.0f ms, höchster Speicher %ld KiB\n", model.rowCount(), journaled, ms,
                bench::PeakResidentKiB());
    return 0;
}
