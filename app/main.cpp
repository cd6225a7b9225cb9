#include "Forms.h"
#include "PictureFolder.h"
#include "Translations.h"
#include "Unit1.h"

#include "platform/BlockingWait.h"
#include "platform/Guard.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string_view>

namespace {

const char usageText[] =
    "Aufruf: bravelko [--bildordner] [--help | --version]\n"
    "\n"
    "Datenerfassung/auswertung für die Bildübertragungskamera Bravelko 2.1:\n"
    "wandelt Aufnahmen in JPEG-Bilder um und erfasst Bilder über die serielle\n"
    "Schnittstelle. Bilder und Mitschnitte landen im aktuellen Ordner.\n"
    "\n"
    "  --bildordner im zuletzt gewählten Bildordner arbeiten (Bilder → Bildordner\n"
    "               wählen…; gespeichert in ~/.config/bravelko/bravelko.conf),\n"
    "               solange keiner gewählt ist, in Bravelko im Bilderordner;\n"
    "               ohne diese Option im aktuellen Ordner\n"
    "  --help, -h   diese Hilfe zeigen\n"
    "  --version    die Versionsnummer zeigen\n"
    "\n"
    "Dazu nimmt das Programm die Optionen von Qt (z. B. -platform offscreen);\n"
    "andere Optionen werden übergangen.\n"
    "Ein Anschluss COMn ist der Eintrag COMn im Ordner $BRAVELKO_PORTS oder\n"
    "~/.config/bravelko/ports, ohne Eintrag /dev/ttyS(n-1).\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is reached, so they work without a
    // display too.
    bool pictureFolder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--bildordner")
            pictureFolder = true;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("bravelko %s\n", BRAVELKO_VERSION);
            return 0;
        }
    }

    // Takes Qt's own options out of the arguments; the others are left alone.
    QApplication application(argc, argv);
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
    CreateForms();
    Form1->show();
    // Started from the desktop entry: in the folder chosen last. One that
    // can't be used any more is told, and the current folder stays.
    if (pictureFolder)
        platform::Guard([] { UseRememberedPictureFolder(); });
    return application.exec();
}
