// bravelko-sim: a Bravelko 2.1 camera with its dial-up modem, simulated on
// a pseudo-terminal. Prints the device path of the terminal on its first
// line, answers the command lines received there and sends its test-card
// pictures, paced to the line rate, until SIGINT or SIGTERM. With
// --vanish-after it goes away in the middle of each block and comes back on
// a new terminal, printing the new device path.

#include "platform/core/SystemReason.h"
#include "tools/sim/Device.h"
#include "tools/sim/Sender.h"
#include "tools/sim/TerminalLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The defaults named in this text repeat the initial values in DeviceConfig, SenderConfig and
// Options; a change there has to be made here too.
constexpr const char *Usage =
    "Aufruf: bravelko-sim [Optionen]\n"
    "Simulierte Bravelko-2.1-Kamera mit Modem an einem Pseudo-Terminal.\n"
    "Die erste Ausgabezeile nennt das Gerät, z. B. \"Gerät: /dev/pts/7\".\n"
    "\n"
    "  --ports DIR --com N   legt zusätzlich DIR/COMN als Verweis auf das Gerät an\n"
    "  --rate BPS            Leitungsgeschwindigkeit in Bit/s, 10 Bit je Byte\n"
    "                        (Vorgabe 9600, 0 = ungebremst)\n"
    "  --connect-delay MS    Zeit vom Wählbefehl bis \"CONNECT\" (Vorgabe 2000)\n"
    "  --stall-after N       nach N Bytes eines Blocks eine Pause einlegen ...\n"
    "  --stall-ms MS         ... von MS Millisekunden (Vorgabe 0)\n"
    "  --cut-after N         Block nach N Nutzdatenbytes abbrechen (kein CAM_E)\n"
    "  --vanish-after N      nach N Bytes eines Blocks verschwinden (Terminal schließen) ...\n"
    "  --vanish-ms MS        ... für MS Millisekunden (Vorgabe 1000); dann auf einem neuen\n"
    "                        Terminal (neue Zeile \"Gerät: ...\", Verweis COMN umgesetzt)\n"
    "                        den Rest des Blocks senden\n"
    "  --noise RATE          zwischen den Antworten RATE Zufallsbytes je Sekunde senden\n"
    "  --noise-start N       Startwert der Zufallsbytes (Vorgabe 1)\n"
    "  --noise-bytes N       nach N Bytes Rauschen keines mehr senden\n"
    "  --noise-markers N     etwa alle N Bytes Rauschen einen verirrten Marker einstreuen\n"
    "                        (CAM_E allein, CAM_B ohne Ende, abgebrochener Hex-Block)\n"
    "  --max-pictures N      nach N gesendeten Bildern auf Bildbefehle schweigen\n"
    "  --stored N            gespeicherte Bilder 1 bis N (Vorgabe 5, höchstens 999)\n"
    "  --broken K            das K-te gesendete Bild (frisch oder gespeichert) kaputt senden:\n"
    "                        sein Scan nennt eine Huffman-Tabelle, die der Kopf nie festlegt\n"
    "  --save-dir DIR        jedes gesendete Bild als DIR/sent_<k>.jpg ablegen\n"
    "  --tee FILE            alles Gesendete zusätzlich in FILE schreiben\n"
    "  --no-ack              Einstellbefehle der Kamera nicht quittieren\n"
    "  --log                 jeden empfangenen Befehl mit der Zeit seit dem Start auf stderr ausgeben\n"
    "  --help                diese Hilfe\n";

// Carries signals into the poll loop: the handler writes to [1], and poll() watches [0]. It is
// global because a signal handler gets no context of its own.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // A handler may only call async-signal-safe functions. write() is one; the actual shutdown
    // happens in the main loop.
    const char c = 's';
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &c, 1);
}

struct Options {
    sim::DeviceConfig device;
    sim::SenderConfig sender;
    std::string portsDir;
    std::optional<unsigned long long> com;
    std::string saveDir;
    std::string teeFile;
    unsigned vanishMs = 1000;

    // Unset means no limit; 0 means that not even the first picture is sent.
    std::optional<unsigned long long> maxPictures;
    bool log = false;
};

[[noreturn]] void Fail(const std::string &message)
{
    // Failures while running end here too, not just wrong options, and with the same exit status
    // 2.
    std::fprintf(stderr, "bravelko-sim: %s\n", message.c_str());
    std::exit(2);
}

unsigned long long ParseNumber(const std::string &option, const std::string &text, unsigned long long max)
{
    // strtoull() alone would accept leading blanks and a sign, and would turn "-1" into a huge
    // number. An empty value, as in "--rate=", is refused here as well.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        Fail("'" + option + "' erwartet eine Zahl, nicht '" + text + "'");
    // strtoull() sets errno on overflow but does not clear it on success, so an older ERANGE would
    // be taken for a new one.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > max)
        Fail("'" + option + "': " + text + " ist zu groß (höchstens " + std::to_string(max) + ")");
    return v;
}

Options ParseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only: "--tee=a=b" gives the option "--tee" and the value "a=b".
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // Without an inline value this takes the next argument and moves i past it, so each option
        // may call it just once. The next argument is taken as it is, even if it begins with "--".
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                Fail("'" + arg + "' fehlt der Wert");
            return argv[++i];
        };
        constexpr unsigned long long MaxUnsigned32 = 0xFFFFFFFFULL;
        constexpr unsigned long long MaxSigned64 = 0x7FFFFFFFFFFFFFFFULL;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (arg == "--rate") {
            o.sender.rate = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32));
        } else if (arg == "--connect-delay") {
            // Dividing by 1000 leaves at most 4 294 967 ms, about 71 minutes, so the time in
            // microseconds still fits 32 bits. The other millisecond options have the same bound.
            o.device.connectDelayMs = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32 / 1000));
        } else if (arg == "--stall-after") {
            o.sender.stallAfter = static_cast<long long>(ParseNumber(arg, value(), MaxSigned64));
        } else if (arg == "--stall-ms") {
            o.sender.stallMs = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32 / 1000));
        } else if (arg == "--cut-after") {
            o.sender.cutAfter = static_cast<long long>(ParseNumber(arg, value(), MaxSigned64));
        } else if (arg == "--vanish-after") {
            o.sender.vanishAfter = static_cast<long long>(ParseNumber(arg, value(), MaxSigned64));
        } else if (arg == "--vanish-ms") {
            o.vanishMs = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32 / 1000));
        } else if (arg == "--noise") {
            o.sender.noiseRate = static_cast<unsigned>(ParseNumber(arg, value(), 1'000'000));
        } else if (arg == "--noise-start") {
            o.sender.noiseStart = static_cast<std::uint32_t>(ParseNumber(arg, value(), MaxUnsigned32));
        } else if (arg == "--noise-bytes") {
            o.sender.noiseLimit = static_cast<long long>(ParseNumber(arg, value(), MaxSigned64));
        } else if (arg == "--noise-markers") {
            o.sender.markerEvery = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32));
        } else if (arg == "--stored") {
            o.device.storedPictures = static_cast<int>(ParseNumber(arg, value(), sim::MaxStoredPictures));
        } else if (arg == "--max-pictures") {
            o.maxPictures = ParseNumber(arg, value(), MaxUnsigned32);
        } else if (arg == "--broken") {
            o.device.brokenPicture = static_cast<unsigned>(ParseNumber(arg, value(), MaxUnsigned32));
        } else if (arg == "--save-dir") {
            o.saveDir = value();
        } else if (arg == "--tee") {
            o.teeFile = value();
        } else if (arg == "--ports") {
            o.portsDir = value();
        } else if (arg == "--com") {
            o.com = ParseNumber(arg, value(), 255);
            if (*o.com == 0)
                Fail("'--com' erwartet eine Anschlussnummer ab 1");
        } else if (arg == "--log" && !inlineValue) {
            // Switches take no value: "--log=1" fails the condition above and ends as an unknown
            // option.
            o.log = true;
        } else if (arg == "--no-ack" && !inlineValue) {
            o.device.acknowledge = false;
        } else {
            Fail("unbekannte Option '" + std::string(argv[i]) + "' (siehe --help)");
        }
    }
    // True when exactly one of the two is given: with "--ports" alone the left side is false and
    // the right side true.
    if (o.portsDir.empty() != !o.com.has_value())
        Fail("'--ports' und '--com' gehören zusammen");
    // "CONNECT" names the rate the line is paced to. An unpaced line has none to name and keeps
    // the default of 9600.
    if (o.sender.rate > 0)
        o.device.connectRate = o.sender.rate;
    return o;
}

std::int64_t NowUs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, which would upset pacing and
    // pauses. Its values mean something only as differences.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Printable(std::string_view line)
{
    std::string out;
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a received "\x0D" in plain characters cannot
        // be mistaken for a real CR, which prints the same way.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

bool SaveFile(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only in fclose(), so its result counts too. It stands
    // first in the condition so that the file is closed even after a failed write.
    return std::fclose(f) == 0 && written;
}

bool WriteAll(int fd, std::string_view bytes)
{
    // write() may take only part of the bytes, so the rest is tried again. A result of 0 counts as
    // failure, as it could otherwise loop forever.
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The pseudo-terminal. The slave side stays open here too, so the terminal
// lives on while the program under test closes and reopens the port.
struct Pty {
    // -1 in both descriptors means closed, as during the time the device is away.
    int master = -1;
    int slave = -1;
    std::string path;
};

Pty OpenPty()
{
    Pty p;
    std::vector<int> aside; // numbers still locked, held so the next is another
    for (int attempt = 0;; ++attempt) {
        p.master = posix_openpt(O_RDWR | O_NOCTTY);
        if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0)
            Fail(std::string("Pseudo-Terminal kann nicht geöffnet werden: ") + platform::SystemReason(errno));
        const char *name = ptsname(p.master);
        if (!name)
            Fail(std::string("Pseudo-Terminal hat keinen Namen: ") + platform::SystemReason(errno));
        p.path = name;
        // Up to 20 terminals with a lock are set aside; the next one is used whether it is locked
        // or not, so the search ends.
        if (attempt >= 20 || !sim::TerminalLockedByOthers(p.path))
            break;
        // Closing it right away would free its number, and the next attempt could get the same one
        // again.
        aside.push_back(p.master);
    }
    for (int fd : aside)
        close(fd);
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    p.slave = open(p.path.c_str(), O_RDWR | O_NOCTTY);
    if (p.slave < 0)
        Fail("Gerät " + p.path + " kann nicht geöffnet werden: " + platform::SystemReason(errno));
    termios t{};
    if (tcgetattr(p.slave, &t) == 0) {
        // In its default mode the terminal would echo what the simulator sends back to it as if it
        // were a command, and would translate line endings inside the data.
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(p.slave, TCSANOW, &t);
    }
    // Once nobody reads the port and its buffer is full, write() now returns at once, and the main
    // loop can still react to signals.
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    return p;
}

// DIR/COMN pointing at the device; an older link of that name is replaced,
// any other file is left alone.
std::string PlaceLink(const std::string &dir, unsigned long long com, const std::string &target)
{
    std::string link = dir + "/COM" + std::to_string(com);
    struct stat st {};
    // lstat() looks at the link itself, so a link left over from a terminal that no longer exists
    // is found and replaced too; stat() would follow it and report nothing there.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            Fail(link + " gibt es schon und ist kein Verweis; nicht überschrieben");
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0)
        Fail("Verweis " + link + " kann nicht angelegt werden: " + platform::SystemReason(errno));
    return link;
}

void RemoveLink(const std::string &link, const std::string &target)
{
    if (link.empty())
        return;
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink() does not end the text with a zero, hence the explicit length. The link is removed
    // only while it still points at this terminal, so one that has since been moved to another
    // device stays.
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}

// Waits up to ms milliseconds; true when a signal asked to stop meanwhile
// (the signal's byte stays in the pipe for the main loop).
bool WaitForSignal(unsigned ms)
{
    pollfd p{g_signalPipe[0], POLLIN, 0};
    const std::int64_t end = NowUs() + static_cast<std::int64_t>(ms) * 1000;
    for (;;) {
        // Worked out anew in each round, so interrupted or shortened waits do not lengthen the
        // total.
        const std::int64_t left = end - NowUs();
        if (left <= 0)
            return false;
        // Rounds up to whole milliseconds: with 400 µs left it waits 1 ms, where 0 would make the
        // loop spin. Longer waits run in slices of at most one second.
        const int n = poll(&p, 1, static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 1000)));
        // The byte is not read here, so the main loop or a later call still sees it.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// The device goes away as a pulled adapter does: both sides of the terminal
// close, so the port of the program gets a hang-up and the device path
// disappears. After ms milliseconds it is back on a new terminal, the link
// COMN moved to it. What is already on the line is left to be read first
// (at most a few seconds), as a terminal that goes away drops what it
// holds. Returns false when a signal came meanwhile.
bool VanishAndReturn(Pty &pty, const std::string &portsDir, std::optional<unsigned long long> com, std::string &link,
                     unsigned ms)
{
    // Bytes written take a moment to reach the terminal's input: it counts
    // as read when it has held nothing for 50 ms in a row.
    for (int i = 0, quiet = 0; i < 5000 && quiet < 50; ++i) {
        // On the slave side, the bytes waiting are those the program under test has not read yet.
        int waiting = 0;
        if (ioctl(pty.slave, FIONREAD, &waiting) != 0)
            break;
        // A single waiting byte starts the count of 50 quiet rounds again. With 1 ms a round, the
        // 5000 rounds limit the whole wait to about 5 seconds.
        quiet = waiting == 0 ? quiet + 1 : 0;
        if (WaitForSignal(1))
            return false;
    }
    close(pty.master);
    close(pty.slave);
    pty.master = pty.slave = -1; // the path stays, for removing the link on exit
    // Returning here leaves both descriptors at -1, and the close() calls at the end of main()
    // then merely fail.
    if (WaitForSignal(ms))
        return false;
    // The program that lost the port may still hold its lock file for the old number; OpenPty()
    // passes over such a terminal.
    pty = OpenPty();
    if (com)
        link = PlaceLink(portsDir, *com, pty.path);
    std::printf("Gerät: %s\n", pty.path.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Each round of the loop below writes what the sender releases, deals with a due
    // disappearance, sleeps until the next event and hands received bytes to the device, whose
    // answers go back into the sender.
    const Options options = ParseOptions(argc, argv);

    // The pipe must exist before the handlers are installed, as they write to it.
    if (pipe(g_signalPipe) != 0)
        Fail("Signalleitung kann nicht angelegt werden: " + platform::SystemReason(errno));
    // Non-blocking, so that a handler cannot hang on a full pipe.
    for (int fd : g_signalPipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // With the signal ignored, writing to a pipe whose reader has gone, for example as the --tee
    // target, returns an error and does not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    sim::Device device(options.device);
    sim::Sender sender(options.sender);

    // Everything put on the line, in order, for comparing with what the
    // other side received.
    int tee = -1;
    if (!options.teeFile.empty()) {
        tee = open(options.teeFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (tee < 0)
            Fail("Datei " + options.teeFile + " kann nicht angelegt werden: " + platform::SystemReason(errno));
    }

    Pty pty = OpenPty();
    std::string link;
    if (options.com)
        link = PlaceLink(options.portsDir, *options.com, pty.path);

    std::printf("Gerät: %s\n", pty.path.c_str());
    if (!link.empty())
        std::printf("Anschluss: %s\n", link.c_str());
    // Output into a pipe is held back in a buffer, and a program waiting for the device path would
    // not get it without this.
    std::fflush(stdout);

    if (options.log)
        // With the time since start, in seconds to the millisecond, to see the pauses
        // between the lines.
        device.onLine = [start = NowUs()](std::string_view line) {
            std::fprintf(stderr, "%10.3f s Empfangen: %s\n", double(NowUs() - start) / 1e6, Printable(line).c_str());
        };

    unsigned pictureCount = 0;
    // Counts blocks as they are queued, not when they have gone out, and also without --save-dir,
    // whereas pictureCount only numbers the saved files.
    unsigned long long blocksSent = 0;
    bool stop = false;
    while (!stop) {
        // Read once per round: each Sent() moves the line's next free moment onwards, so on a
        // paced line Ready() runs dry against this fixed time and the inner loop ends.
        std::int64_t now = NowUs();
        bool waitWritable = false;
        for (;;) {
            const std::string_view out = sender.Ready(now, 4096);
            if (out.empty())
                break;
            const ssize_t n = write(pty.master, out.data(), out.size());
            if (n > 0) {
                // Only the n bytes the terminal took are recorded, and before Sent(), because out
                // points into a segment that Sent() may remove.
                if (tee >= 0 && !WriteAll(tee, out.substr(0, static_cast<std::size_t>(n))))
                    Fail("Datei " + options.teeFile
                         + " kann nicht geschrieben werden: " + platform::SystemReason(errno));
                sender.Sent(static_cast<std::size_t>(n), now);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The terminal's buffer is full (nobody reads the port): keep
            // the bytes queued and wait until there is room.
            waitWritable = true;
            break;
        }
        if (sender.VanishDue()) {
            // False means that a signal came during the absence; the loop is left without opening
            // another terminal.
            if (!VanishAndReturn(pty, options.portsDir, options.com, link, options.vanishMs))
                break;
            // Without this the sender would report the same disappearance again in the next round.
            // Now the rest of the block goes to the new terminal.
            sender.Vanished();
            continue;
        }

        int timeoutMs = 200;
        // With a full terminal the due time has already passed and would make poll() return at
        // once, so the loop waits for room, at most 200 ms.
        if (!waitWritable) {
            const std::int64_t due = sender.NextDueUs(now);
            // Rounds up: bytes due in 1500 µs give 2 ms. Rounding down would wake the loop too
            // early and have it spin until they are due; a time already past gives 0.
            if (due >= 0)
                timeoutMs = static_cast<int>(std::clamp<std::int64_t>((due - now + 999) / 1000, 0, 200));
        }
        // POLLOUT is asked for only after a write found no room. A terminal with room would
        // otherwise end every poll() immediately.
        pollfd fds[2] = {{pty.master, static_cast<short>(POLLIN | (waitWritable ? POLLOUT : 0)), 0},
                         {g_signalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            Fail("Warten auf das Terminal fehlgeschlagen: " + platform::SystemReason(errno));
        }
        if (fds[1].revents & POLLIN)
            stop = true;
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            // A read may end in the middle of a command line; the device keeps the unfinished part
            // for the next call.
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) {
                for (sim::Answer &answer : device.Receive(std::string_view(buf, static_cast<std::size_t>(n)))) {
                    // Only picture blocks are held back: with a limit of 2 the third block is
                    // dropped, while the modem and settings answers still go out.
                    if (answer.isBlock && options.maxPictures && blocksSent >= *options.maxPictures)
                        continue; // the camera has gone quiet
                    if (answer.isBlock)
                        ++blocksSent;
                    if (answer.isBlock && !options.saveDir.empty()) {
                        // The file holds the complete JPEG of the answer, even when --cut-after
                        // shortens the block on the line. A failed save is only reported, and the
                        // block is still sent.
                        const std::string path = options.saveDir + "/sent_" + std::to_string(++pictureCount) + ".jpg";
                        if (!SaveFile(path, answer.picture))
                            std::fprintf(stderr, "bravelko-sim: Datei %s kann nicht geschrieben werden: %s\n",
                                         path.c_str(), platform::SystemReason(errno).c_str());
                    }
                    // Takes the time anew, since saving pictures may have used some; the answer's
                    // delay counts from here.
                    sender.Queue(answer, NowUs());
                }
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while the slave side is held open; do not spin.
            usleep(20000);
        }
    }

    if (options.sender.noiseRate > 0) {
        const sim::NoiseCounts &noise = sender.Noise();
        std::fprintf(stderr,
                     "bravelko-sim: Rauschen %lld Bytes, darin %u CAM_E allein, %u CAM_B ohne Ende, "
                     "%u abgebrochene Hex-Blöcke\n",
                     noise.bytes, noise.strayEnd, noise.strayStart, noise.cutBlock);
    }
    // After a stop during an absence, pty.path is still the old path, which is the one the link
    // points at, so the link is found and removed in that case too.
    RemoveLink(link, pty.path);
    if (tee >= 0)
        close(tee);
    close(pty.slave);
    close(pty.master);
    return 0;
}
