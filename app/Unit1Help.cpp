// The menu "Hilfe": the manual page in a window of its own, and what the
// program is, where it came from and where it puts its files.
#include "Unit1.h"

#include "ManualPage.h"
#include "PictureFolder.h"

#include "picture/JpegDecode.h"

#include <BuildState.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Shows the manual and the about box, two windows that are built on the first click and reused
// afterwards. The manual is read from the program's Qt resources and turned into HTML once, an
// unreadable resource counting as empty text; the about text is put together anew on each click,
// because the folders it names can change. Both windows are children of the form, which deletes
// them.
QByteArray manualSource()
{
    QFile file(QStringLiteral(":/bravelko/bravelko.1"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TForm1::Handbuch1Click()
{
    // Not modal: the manual may stay open beside the window while the
    // timers go on.
    if (!Handbuch) {
        // Closing the dialog only hides it, since delete-on-close is not set. The pointer
        // therefore stays valid, and the next click finds the same page again.
        Handbuch = new QDialog(this);
        Handbuch->setObjectName(QStringLiteral("Handbuch"));
        Handbuch->setWindowTitle(QStringLiteral("Handbuch – bravelko"));
        Handbuch->setModal(false);
        auto *text = new QTextBrowser(Handbuch);
        text->setObjectName(QStringLiteral("HandbuchText"));
        // Otherwise a click on a link would make the browser load its target in place of the
        // manual.
        text->setOpenLinks(false);
        text->setHtml(ManualPageHtml(manualSource()));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, Handbuch);
        // The Close button has the reject role, so the box reports it through rejected, not
        // accepted.
        connect(buttons, &QDialogButtonBox::rejected, Handbuch, &QDialog::close);
        auto *layout = new QVBoxLayout(Handbuch);
        layout->addWidget(text);
        layout->addWidget(buttons);
        Handbuch->resize(640, 560);
    }
    // On a dialog already open, show() changes nothing; the two calls after it bring the window
    // forward.
    Handbuch->show();
    Handbuch->raise();
    Handbuch->activateWindow();
}

QString TForm1::AboutText() const
{
    const QString remembered = RememberedPictureFolder();
    const QStringList lines = {
        QStringLiteral("Bravelko – Datenerfassung/auswertung für die Bildübertragungskamera Bravelko 2.1"),
        QString(),
        // The program's version with the sources' state; "Versionsstand" in
        // the window is the date of the device's software and stays there.
        QStringLiteral("Programmversion: %1").arg(QStringLiteral(BRAVELKO_BUILD_STATE)),
        QStringLiteral("Gerätesoftware: %1").arg(QString(Label1->text()).remove(QLatin1Char(':'))),
        QStringLiteral("Lizenz: GNU General Public License, Version 3 oder (nach Wahl) jede spätere "
                       "(GPL-3.0-or-later), ohne jede Gewährleistung"),
        QStringLiteral("Qt %1 (übersetzt mit %2), %3")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR), JpegLibraryVersion()),
        QString(),
        QStringLiteral("Bilder, Mitschnitte und Bildprotokoll landen im Bildordner:"),
        QDir::toNativeSeparators(QDir::currentPath()),
        QStringLiteral("Beim Start über den Menüeintrag: %1")
            .arg(QDir::toNativeSeparators(remembered.isEmpty() ? DefaultPictureFolder() : remembered)),
        QStringLiteral("Einstellungen: %1").arg(QDir::toNativeSeparators(SettingsFileName())),
    };
    return lines.join(QLatin1Char('\n'));
}

void TForm1::berBravelko1Click()
{
    // Not modal, so that nothing waits on it.
    if (!berBravelko) {
        berBravelko = new QMessageBox(this);
        berBravelko->setObjectName(QStringLiteral("berBravelko"));
        berBravelko->setWindowTitle(QStringLiteral("Über Bravelko"));
        // main sets the application's icon before it creates the forms, so it is there by the
        // first click.
        berBravelko->setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
        berBravelko->setStandardButtons(QMessageBox::Ok);
        berBravelko->setModal(false);
        berBravelko->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // Outside the block above, so a reused box also shows the current folders.
    berBravelko->setText(AboutText());
    berBravelko->show();
    berBravelko->raise();
    berBravelko->activateWindow();
}
