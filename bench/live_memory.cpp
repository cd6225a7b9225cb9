// Memory of the live capture on a line that never ends a picture: the
// program's windows on a pseudo-terminal, the link window shown, noise
// written to the line as fast as the polls take it, the poll and the live
// tick run back to back. Prints the peak resident set, the received
// text's size at the end and the most bytes one poll took.
//   bench-live-memory BYTES hex|raw markers|plain [gapless]
// "markers" puts a start marker ("CAM_B" CR LF) into the noise every
// 256 KiB, never an end marker. "gapless" writes 16 pieces made before,
// in turn, with no pause to make the next: the line then keeps a poll
// reading for tens of megabytes, which otherwise happens only now and then.
// Run offscreen.

#include "bench/Support.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/PortEntries.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "tests/pty_fixture.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "Aufruf: bench-live-memory BYTES hex|raw markers|plain [gapless]\n");
        return 2;
    }
    const long long total = args[1].toLongLong();
    const bool raw = args[2] == QLatin1String("raw");
    const bool markers = args[3] == QLatin1String("markers");
    const bool gapless = args.size() > 4 && args[4] == QLatin1String("gapless");

    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    PtyLine line(3);
    if (!line.IsOpen()) {
        std::fprintf(stderr, "kein Pseudo-Terminal\n");
        return 1;
    }
    SetDeviceList([] { return QList<SerialDevice>{}; });
    CreateForms();
    platform::SetErrorPresenter(
        [](const QString &text, const QString &) { std::fprintf(stderr, "Meldung: %s\n", text.toUtf8().constData()); });
    Form1->Timer1->SetEnabled(false);
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox7->setChecked(raw); // raw live scan
    Form2->show();
    Form2->Button1->click();
    Form2->Timer1->SetEnabled(false); // polled below, back to back
    Form1->Timer1->SetEnabled(false);
    application.processEvents();
    const long before = bench::PeakResidentKiB();

    // The device: noise, with or without start markers.
    std::atomic<bool> written{false};
    std::thread device([&] {
        bench::RandomBytes random(7);
        long long sent = 0;
        constexpr long long Piece = 256 * 1024;
        std::vector<std::string> made;
        for (int k = 0; gapless && k < 16; ++k)
            made.push_back(random.Next(std::size_t(Piece)));
        for (std::size_t k = 0; sent < total; ++k) {
            const std::size_t size = std::size_t(std::min(Piece, total - sent));
            std::string piece = gapless ? made[k % made.size()].substr(0, size) : random.Next(size);
            if (markers && piece.size() > 7)
                piece.replace(0, 7, "CAM_B\r\n");
            for (std::size_t done = 0; done < piece.size();) {
                const ssize_t n = ::write(line.Master(), piece.data() + done, piece.size() - done);
                if (n <= 0)
                    return;
                done += std::size_t(n);
            }
            sent += qsizetype(piece.size());
        }
        written = true;
    });

    quint64 longestPoll = 0;
    for (;;) {
        const quint64 received = Form2->BytesReceived();
        platform::Guard([] { Form2->Timer1Timer(); });
        longestPoll = std::max(longestPoll, Form2->BytesReceived() - received);
        platform::Guard([] { Form1->Timer1Timer(); });
        if (written && Form2->BytesReceived() >= quint64(total))
            break;
    }
    device.join();
    std::printf(
        "received %llu bytes; text %lld bytes; let go %llu bytes; peak RSS %ld KiB (before %ld KiB); "
        "longest poll %llu bytes\n",
        static_cast<unsigned long long>(Form2->BytesReceived()), static_cast<long long>(Form2->Memo1->Text().size()),
        static_cast<unsigned long long>(Form2->ReceivedDropped()), bench::PeakResidentKiB(), before,
        static_cast<unsigned long long>(longestPoll));
    Form2->Button3->click();
    return 0;
}
