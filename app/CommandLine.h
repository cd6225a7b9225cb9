#pragma once
// The program's own arguments (Qt has taken its options out before):
//   bravelko [--bildordner [ORDNER] | --bildordner=ORDNER] [--] [AUFNAHME…]
// "--bildordner" alone works in the folder chosen last (the desktop
// entry's "--bildordner %F"); "--bildordner=ORDNER", or a folder right
// after "--bildordner", in ORDNER for this run, without keeping it; the
// recordings are converted as "Aufnahme(n) automatisch umwandeln…"
// converts them.

#include <QString>
#include <QStringList>

struct CommandLine {
    bool rememberedFolder = false; // "--bildordner"
    QString folder;                // "--bildordner=ORDNER", as a full path
    QStringList recordings;        // as full paths, from the folder started in
    QString error;                 // a bad argument, in German; empty when none
};

// Reads the arguments (without the program's name). A relative path is
// taken from the current folder. The folder must be usable as the picture
// folder, each recording must be there and be no folder; the first
// argument that is not fills `error`.
CommandLine ParseCommandLine(const QStringList &arguments);
