// Time from process start (and from main()) until the main window has
// painted for the first time, with the windows built as the program builds
// them.
//
//   build/bin/bench-startup [RUNS]                 (offscreen)
//   Xvfb :99 & DISPLAY=:99 QT_QPA_PLATFORM=xcb build/bin/bench-startup [RUNS]
//
// With RUNS (default 1) it starts itself that many times, one after the
// other, and prints the median and the slowest of both figures.
#include "bench/Support.h"

#include "app/Forms.h"
#include "app/Translations.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Milliseconds since this process started, from /proc (10 ms steps).
double sinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        fields >> field;
        if (i == 22)
            break;
    }
    const double startTicks = std::stod(field);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

class FirstPaint : public QObject {
public:
    QElapsedTimer clock;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            const double fromMain = clock.nsecsElapsed() / 1e6;
            std::printf("first paint of the main window: %.1f ms after main(), %.0f ms after process start\n", fromMain,
                        sinceProcessStart());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

// Runs this program `runs` times as a child of its own and sums up.
int startRepeatedly(int runs)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    const std::string command = "exec '" + std::string(self, std::size_t(length)) + "'";
    std::vector<double> fromMain, fromStart;
    for (int run = 0; run < runs; ++run) {
        std::FILE *child = popen(command.c_str(), "r");
        double a = 0, b = 0;
        const char *line = "first paint of the main window: %lf ms after main(), %lf ms after process start";
        const bool read = child && std::fscanf(child, line, &a, &b) == 2;
        if (child)
            pclose(child);
        if (!read) {
            std::fprintf(stderr, "run %d: no first paint reported\n", run + 1);
            return 1;
        }
        fromMain.push_back(a);
        fromStart.push_back(b);
    }
    std::printf(
        "first paint of the main window, %d starts: median %.1f ms after main() (slowest %.1f ms), "
        "median %.0f ms after process start (slowest %.0f ms)\n",
        runs, bench::Median(fromMain), bench::Slowest(fromMain), bench::Median(fromStart), bench::Slowest(fromStart));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::atoi(argv[1]) > 1)
        return startRepeatedly(std::atoi(argv[1]));
    FirstPaint probe;
    probe.clock.start();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty() && qgetenv("DISPLAY").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bravelko"));
    // As the program starts: Qt's German texts first.
    InstallGermanTranslations(application);
    CreateForms();
    Form1->centralWidget()->installEventFilter(&probe);
    Form1->show();
    return application.exec();
}
