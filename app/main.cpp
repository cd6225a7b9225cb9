#include "CommandLine.h"
#include "Forms.h"
#include "PictureFolder.h"
#include "Translations.h"
#include "Unit1.h"

#include "platform/BlockingWait.h"
#include "platform/Guard.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

const char usageText[] =
    "Aufruf: bravelko [--bildordner [ORDNER] | --bildordner=ORDNER] [AUFNAHME…]\n"
    "        bravelko --help | --version\n"
    "\n"
    "Datenerfassung/auswertung für die Bildübertragungskamera Bravelko 2.1:\n"
    "wandelt Aufnahmen in JPEG-Bilder um und erfasst Bilder über die serielle\n"
    "Schnittstelle. Bilder und Mitschnitte landen im aktuellen Ordner.\n"
    "\n"
    "  --bildordner   im zuletzt gewählten Bildordner arbeiten (Bilder → Bildordner\n"
    "                 wählen…; gespeichert in ~/.config/bravelko/bravelko.conf),\n"
    "                 solange keiner gewählt ist, in Bravelko im Bilderordner;\n"
    "                 ohne diese Option im aktuellen Ordner\n"
    "  --bildordner=ORDNER, --bildordner ORDNER\n"
    "                 in ORDNER arbeiten, nur bei diesem Start (nicht gespeichert);\n"
    "                 eine Datei nach --bildordner ist eine Aufnahme\n"
    "  AUFNAHME…      diese Aufnahmen nach dem Start umwandeln wie\n"
    "                 „Bilder → Aufnahme(n) automatisch umwandeln…“\n"
    "  --help, -h     diese Hilfe zeigen\n"
    "  --version      die Versionsnummer zeigen\n"
    "\n"
    "Dazu nimmt das Programm die Optionen von Qt (z. B. -platform offscreen).\n"
    "Eine unbekannte Option, ein Bildordner, den es nicht gibt oder der nicht\n"
    "beschreibbar ist, oder eine Aufnahme, die es nicht gibt, beenden das\n"
    "Programm mit Status 2.\n"
    "Ein Anschluss COMn ist der Eintrag COMn im Ordner $BRAVELKO_PORTS oder\n"
    "~/.config/bravelko/ports, ohne Eintrag /dev/ttyS(n-1).\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is reached, so they work without a
    // display too.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("bravelko %s\n", BRAVELKO_VERSION);
            return 0;
        }
    }

    // Takes Qt's own options out of the arguments; the program's own are
    // read from what is left, relative paths from the folder started in.
    QApplication application(argc, argv);
    const CommandLine line = ParseCommandLine(QApplication::arguments().mid(1));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "bravelko: %s (bravelko --help)\n", qPrintable(line.error));
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("bravelko"));
    QApplication::setApplicationVersion(QStringLiteral(BRAVELKO_VERSION));
    // Ties the windows to the menu entry and its icon on desktops that ask.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.bravelko.Bravelko"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/bravelko/icon.png")));
    for (const QString &catalogue : InstallGermanTranslations(application))
        std::fprintf(stderr, "bravelko: Qt-Übersetzung %s nicht gefunden; Qts eigene Texte bleiben englisch\n",
                     qPrintable(catalogue));
    // The command sequences' pauses block the handlers, not the screen.
    platform::InstallBlockingSleep();

    // The folder the program was started in, noted while its path can be
    // asked.
    CurrentPictureFolder();
    // A folder given works for this run only; it is not kept.
    if (!line.folder.isEmpty()) {
        try {
            UsePictureFolder(line.folder);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bravelko: %s\n", e.what());
            return 2;
        }
    }
    CreateForms();
    Form1->show();
    // Started from the desktop entry: in the folder chosen last. One that
    // can't be used any more is told, and the current folder stays.
    if (line.rememberedFolder && line.folder.isEmpty())
        platform::Guard([] { UseRememberedPictureFolder(); });
    // Recordings given (a capture file opened from the file manager):
    // converted once the window is there.
    if (!line.recordings.isEmpty())
        platform::Guard([&line] { Form1->ConvertRecordings(line.recordings); });
    return application.exec();
}
