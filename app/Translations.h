#pragma once
// The program speaks German whatever the user's locale: Qt's own texts
// (file dialog, context menus of text fields, standard buttons) come from
// Qt's German catalogues, and numbers and dates follow the German locale.

#include <QStringList>

class QCoreApplication;

// Makes German the default locale and installs Qt's German catalogues
// ("qtbase", "qtserialport") from Qt's translations folder into the
// application. Returns the names of the catalogues that could not be
// loaded (empty when all were); the texts concerned then stay English.
QStringList InstallGermanTranslations(QCoreApplication &application);
