#pragma once
// The picture folder: where pictures, capture files and the picture
// journal land. The program works in it as if it had been started there
// (it is the process's current folder). The folder chosen last is kept in
// bravelko.conf in the configuration folder, for a start with
// --bildordner (the desktop entry's).

#include <QString>

// The settings file: <configuration folder>/bravelko.conf.
QString SettingsFileName();

// The folder chosen last; empty when none was chosen yet.
QString RememberedPictureFolder();

// Keeps the folder for the next start. Throws platform::EMessage when the
// settings file can't be written.
void RememberPictureFolder(const QString &folder);

// The picture folder's full path: the current folder's, or, while the
// current folder is one that was removed (the system no longer gives its
// path), the path it had when last asked. Pictures and their journal go to
// the folder by this path, so a folder made again under it takes them.
QString CurrentPictureFolder();

// Why the folder can't be the picture folder (not there, no folder, not
// writable), with the system's reason; empty when it can.
QString PictureFolderProblem(const QString &folder);

// Makes the folder the current one. A folder that is not there, is no
// folder or can't be written into throws platform::EMessage naming it and
// the system's reason; the current folder stays.
void UsePictureFolder(const QString &folder);

// Where a start with --bildordner works while no folder was chosen yet:
// "Bravelko" in the desktop's pictures folder.
QString DefaultPictureFolder();

// At a start with --bildordner: works in the folder chosen last, or, while
// none was chosen, in DefaultPictureFolder(), made if it is not there yet
// (throws as UsePictureFolder()).
void UseRememberedPictureFolder();
