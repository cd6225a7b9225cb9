// Qt's own texts come in German whatever the user's locale: the catalogues
// are loaded at start-up by InstallGermanTranslations(). The test starts
// under the C locale, as a user with LANG=C would.
#include "app/Translations.h"

#include <QtTest>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <memory>

namespace {

enum class Surface { LineEditMenu, ButtonBox, FileDialog };

// A text as the user reads it: without the mnemonic's '&' and without the
// shortcut after the tab.
QString Shown(QString text)
{
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QLatin1Char('&'));
    return text;
}

QStringList TextsOf(Surface surface)
{
    QStringList texts;
    switch (surface) {
    case Surface::LineEditMenu: {
        QLineEdit edit(QStringLiteral("Kamera"));
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        for (const QAction *action : menu->actions())
            texts << Shown(action->text());
        break;
    }
    case Surface::ButtonBox: {
        QDialogButtonBox box(QDialogButtonBox::Open | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
        for (const QAbstractButton *button : box.buttons())
            texts << Shown(button->text());
        break;
    }
    case Surface::FileDialog: {
        // Qt's own dialog, as on a desktop that offers none.
        QFileDialog dialog(nullptr, QStringLiteral("Öffnen"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << Shown(label->text());
        for (const QAbstractButton *button : dialog.findChildren<QPushButton *>())
            texts << Shown(button->text());
        break;
    }
    }
    return texts;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void qtTextsAreGerman_data();
    void qtTextsAreGerman();
    void numbersFollowTheGermanLocale();
};

void TestTranslations::initTestCase()
{
    // Without the catalogues the C locale gives Qt's English texts, so what
    // follows shows the loading, not the machine's setting.
    QVERIFY2(TextsOf(Surface::LineEditMenu).contains(QStringLiteral("Copy")),
             qPrintable(TextsOf(Surface::LineEditMenu).join(QStringLiteral(", "))));

    const QStringList missing = InstallGermanTranslations(*qApp);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("nicht geladen: ") + missing.join(QStringLiteral(", "))));
}

void TestTranslations::qtTextsAreGerman_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("context menu of a text field")
        << Surface::LineEditMenu
        << QStringList{QStringLiteral("Rückgängig"), QStringLiteral("Ausschneiden"), QStringLiteral("Kopieren"),
                       QStringLiteral("Einfügen"),   QStringLiteral("Löschen"),      QStringLiteral("Alles auswählen")};
    QTest::newRow("standard buttons") << Surface::ButtonBox
                                      << QStringList{QStringLiteral("Öffnen"), QStringLiteral("Abbrechen"),
                                                     QStringLiteral("Schließen")};
    QTest::newRow("file dialog") << Surface::FileDialog
                                 << QStringList{QStringLiteral("Suchen in:"), QStringLiteral("Dateiname:"),
                                                QStringLiteral("Dateien des Typs:"), QStringLiteral("Öffnen"),
                                                QStringLiteral("Abbrechen")};
}

void TestTranslations::qtTextsAreGerman()
{
    QFETCH(Surface, surface);
    QFETCH(QStringList, expected);

    const QStringList texts = TextsOf(surface);
    for (const QString &text : expected)
        QVERIFY2(texts.contains(text),
                 qPrintable(text + QStringLiteral(" fehlt in: ") + texts.join(QStringLiteral(", "))));
}

void TestTranslations::numbersFollowTheGermanLocale()
{
    QCOMPARE(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
    QCOMPARE(QLocale().language(), QLocale::German);
}

int main(int argc, char *argv[])
{
    // A user whose locale is not German.
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    QApplication application(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_translations.moc"
