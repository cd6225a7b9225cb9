/*
 * Sets the German default locale, then tries each catalogue in turn and keeps a translator only if
 * it both loads and installs; the names of the others go back to the caller.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QStringList InstallGermanTranslations(QCoreApplication &application)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList missing;
    for (const QString &catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtserialport")}) {
        // Owned by the application, so it lives as long as the texts are used.
        auto *translator = new QTranslator(&application);
        // The locale's name is shortened until a file fits: qtbase_de_DE.qm is tried before
        // qtbase_de.qm.
        if (translator->load(german, catalogue, QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            continue;
        }
        // Otherwise the unused translator would stay a child of the application until that ends.
        delete translator;
        missing << catalogue;
    }
    return missing;
}
