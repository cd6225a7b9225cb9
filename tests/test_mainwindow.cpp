// The main window: its controls, menu, description panel, placeholder
// picture and the conversion command.
#include "CameraBlocks.h"
#include "JpegFixtures.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include "app/Forms.h"
#include "app/ManualPage.h"
#include "app/Overview.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/core/SystemReason.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBrowser>

using fixtures::EncodeJpeg;
using fixtures::Near;

namespace {

// Top and bottom get the same colour, so the picture is plain and a single pixel, such as (1, 1),
// tells which picture the window shows. Tests also call this again for the same colour and compare
// the results byte for byte, so the encoding has to give the same bytes for the same colour.
QByteArray picture(QColor top)
{
    fixtures::JpegOptions o;
    o.top = top;
    o.bottom = top;
    return EncodeJpeg(o);
}

// The form that text mode decodes. With "Binärdaten" checked the digits are not decoded and land
// in the picture file as they stand, which the row "text file read as binary" relies on.
QByteArray hexBlock(const QByteArray &bytes)
{
    return FramedBlock(bytes, sim::DataForm::Hex);
}

// The form that binary mode cuts out unchanged. automaticConversion() counts on text mode not
// bringing back the original picture from such a block.
QByteArray rawBlock(const QByteArray &bytes)
{
    return FramedBlock(bytes, sim::DataForm::Raw);
}

// A relative name is resolved against the current directory, where the tests also look for
// pictures. A failed check in here leaves this helper alone: QtTest records the failure, but the
// calling test runs on with its next line.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The pictures in the current directory, in the order of their stamps.
QList<QByteArray> writtenPictures()
{
    // The program writes its pictures to the process's current directory, so a test that changes
    // or empties that directory changes this result too. The order of the stamps lets a test tell
    // an earlier conversion's pictures from a later one's.
    return PicturesIn(QDir::currentPath());
}

} // namespace

// The tests drive Form1 as a user does, by clicks, keys and menu actions, and read the outcome in
// three places: the picture files in the current directory, the texts gathered in
// m_windows.messages, and the state of Form1's controls. The file dialog is answered by a chooser
// set beforehand. Since init() and cleanup() frame each data row, no row may count on what another
// left behind.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void clickLandsOnTheControl_data();
    void clickLandsOnTheControl();
    void window();
    void description();
    void panelAndLabelToggle();
    void placeholderStretched();

    void menu_data();
    void menu();
    void menuBar();
    void keys_data();
    void keys();
    void manual();
    void about();
    void automaticConversion();
    void manualPage_data();
    void manualPage();
    void captionsFit_data();
    void captionsFit();
    void openItemRunsConversion();
    void listViewShowsLinkWindow();

    void convertConfirmedFile_data();
    void convertConfirmedFile();
    void cancelAtFirstRunDoesNothing_data();
    void cancelAtFirstRunDoesNothing();
    void cancelInBinaryModeConvertsLastFileAgain();
    void cancelInTextModeConvertsBuffer();
    void textLoadNormalisesLineBreaks();
    void unopenableFileEndsCommand_data();
    void unopenableFileEndsCommand();
    void nothingShownWhenUnchecked();
    void uncreatablePictureEndsScan();

private:
    // Runs the conversion command once. A path stands for a confirmed dialog, std::nullopt for a
    // cancelled one, and what a cancel leads to depends on the mode and on what was loaded before.
    void runConversion(bool binary, const std::optional<QString> &chosen);

    WindowFixture m_windows{1000};
    // Counted up by the choosers that the tests install and set back to 0 in init(), so a test can
    // show that a command asked for a file exactly once.
    int m_dialogRuns = 0;
    // A picture that no recording here contains. Tests put it into Image1 before a command; if it
    // is still there afterwards, the command did not touch the display.
    QImage m_before;
};

void TestMainWindow::initTestCase()
{
    // Magenta differs clearly from the red, green and blue test pictures, so a leftover can't pass
    // for a freshly converted one under the tolerance of Near().
    m_before = QImage(4, 4, QImage::Format_RGB32);
    m_before.fill(Qt::magenta);
}

void TestMainWindow::init()
{
    QVERIFY(m_windows.Init());
    // Every picture a stamp of its own.
    m_windows.tick = 1000;
    // Picture names are built from the save name and the stamp, as in "Kamera_1000.jpg". Two
    // pictures with one stamp would share a name, and tests that count files would come out short.
    faketime::TickOnEachReading(m_windows.tick);
    m_dialogRuns = 0;
}

void TestMainWindow::cleanup()
{
    m_windows.Cleanup();
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checked"); // -1: no check box
    QTest::addColumn<bool>("hidden");

    // The control's object name doubles as the row's name. The defaults suit a visible control
    // that is no check box, so the rows name a check state or the hidden flag just where it
    // differs.
    auto row = [](const char *name, const char *kind, const QString &text, int checked = -1, bool hidden = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << text << checked << hidden;
    };
    row("Image1", "TImage", {});
    row("Label1", "QLabel", "Versionsstand: 13.08.2011");
    row("Label3", "QLabel", "Bilddarstellung");
    row("Label5", "QLabel", "Speichername:");
    row("Edit2", "QLineEdit", "Kamera");
    row("Label6", "QLabel", ".jpg");
    row("Label4", "QLabel", "Telefonnummer:");
    row("Edit1", "QLineEdit", "01234");
    row("Button2", "QPushButton", "DOWNLOAD eines Bildes");
    row("Edit4", "QLineEdit", "2");
    row("CheckBox1", "QCheckBox", "Bild anzeigen", 1);
    row("CheckBox9", "QCheckBox", "Fortlaufend (Direktverbindung)", 1);
    row("CheckBox8", "QCheckBox", "Binärdaten (nur Datei)", 1);
    row("Button3", "QPushButton", "Datenverbindung aufbauen");
    row("CheckBox6", "QCheckBox", "alle", 0);
    row("Edit3", "QLineEdit", "3");
    row("Label7", "QLabel", "Minuten");
    row("CheckBox5", "QCheckBox", "ohne Reconnect", 0);
    row("CheckBox7", "QCheckBox", "Fortlaufend", 0);
    row("Button4", "QPushButton", "BILD");
    row("CheckBox2", "QCheckBox", "Blitz", 0);
    row("CheckBox3", "QCheckBox", "Direkt", 0);
    row("CheckBox4", "QCheckBox", "Groß", 0);
    row("Memo2", "QPlainTextEdit", {});
    // The empty text means "not compared" for a label: Label9 does have a text, and window()
    // checks that it is there and fits.
    row("Label9", "QLabel", {});
    // Button1 is hidden but still wired: runConversion() clicks it to start the conversion, so it
    // has to stay although the user can't see it.
    row("Button1", "QPushButton", "Datei konvertieren", -1, true);
    row("Button6", "QPushButton", "Button6", -1, true);
    row("Memo1", "platform::TMemo", {}, -1, true);
}

void TestMainWindow::controls()
{
    // What the window shows at start: each control's caption or text, its
    // check state, whether it is hidden.
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, checked);
    QFETCH(bool, hidden);

    // Searching the direct children alone keeps widgets inside a control, such as the viewport of
    // a text panel, out of the result. It also fails when a control has been moved into another
    // container.
    auto *w = Form1->centralWidget()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY2(w, qPrintable(name));
    QVERIFY(w->inherits(kind.toLatin1()));
    if (auto *label = qobject_cast<QLabel *>(w); label && !text.isEmpty())
        QCOMPARE(label->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
    // QCheckBox is a QAbstractButton as well, so this compares the captions of push buttons and
    // check boxes alike; the check state follows separately.
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *box = qobject_cast<QCheckBox *>(w))
        QCOMPARE(int(box->isChecked()), checked);
    // isHidden() reports an explicit hide. isVisible() would be no use here, as it is false for
    // the children of a window that has not been shown.
    QCOMPARE(w->isHidden(), hidden);
    // A label is not cut off.
    if (auto *label = qobject_cast<QLabel *>(w); label && !hidden)
        QVERIFY(label->sizeHint().width() <= label->width());
}

void TestMainWindow::clickLandsOnTheControl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("effect");
    // The effect names the branch at the end of the test. An empty one, as for the label and the
    // picture, leaves it at the check that the point belongs to the control.
    QTest::newRow("check box") << "CheckBox1"
                               << "unchecked";
    QTest::newRow("button") << "Button4"
                            << "clicked";
    QTest::newRow("line edit") << "Edit2"
                               << "focus";
    QTest::newRow("label") << "Label5"
                           << "";
    QTest::newRow("picture") << "Image1"
                             << "";
    QTest::newRow("description panel") << "Memo2"
                                       << "hidden";
}

void TestMainWindow::clickLandsOnTheControl()
{
    // A click in the middle of a control, given to the window as the window
    // system gives it, reaches that control.
    QFETCH(QString, name);
    QFETCH(QString, effect);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    auto *w = Form1->centralWidget()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(w);
    // The point has to be in the window's coordinates, not the client area's: the menu bar pushes
    // the central widget down, so w's own geometry would be off by that height.
    const QPoint at = w->mapTo(Form1, w->rect().center());
    QWidget *hit = Form1->childAt(at);
    // The deepest widget at the point may be a part of the control, such as the viewport of Memo2,
    // so a descendant counts as a hit. With nothing at the point, hit is null, isAncestorOf()
    // gives false and the message says "nothing".
    QVERIFY2(hit == w || w->isAncestorOf(hit), qPrintable(hit ? hit->objectName() : QStringLiteral("nothing")));

    int clicks = 0;
    if (auto *button = qobject_cast<QPushButton *>(w))
        connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    // Sent to the native window handle instead of the widget, so Qt itself has to find the target.
    // A control lying on top would take the click and the effect below would be missing; a click
    // sent straight to w would hide that.
    QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
    if (effect == "unchecked")
        QVERIFY(!qobject_cast<QCheckBox *>(w)->isChecked());
    else if (effect == "clicked")
        QCOMPARE(clicks, 1);
    else if (effect == "focus")
        QVERIFY(w->hasFocus());
    else if (effect == "hidden")
        QVERIFY(w->isHidden());
}

void TestMainWindow::window()
{
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Datenerfassung/auswertung - Bravelko Version 2.1"));
    QCOMPARE(Form1->centralWidget()->size(), QSize(703, 291));
    // Equal minimum and maximum sizes mean that the user can't resize the window. The layout is
    // made of fixed places, so captionsFit() can measure it once.
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
    QCOMPARE(Form1->size().width(), 703);
    // The menu bar above and the status line below lie outside the client area.
    QCOMPARE(Form1->size().height(),
             Form1->MainMenu1->sizeHint().height() + 291 + Form1->statusBar()->sizeHint().height());
    QCOMPARE(Form1->palette().color(QPalette::Window), QApplication::palette().color(QPalette::ToolTipBase));
    QCOMPARE(Form1->font().pixelSize(), 11);
    QCOMPARE(Form1->font().styleHint(), QFont::SansSerif);
    QCOMPARE(Form1->Label1->font().pixelSize(), 11);

    const QPoint centre = Form1->screen()->availableGeometry().center();
    // Two pixels of slack, across and down together, cover the rounding when a centre is computed
    // from odd and even sizes.
    QVERIFY((Form1->frameGeometry().center() - centre).manhattanLength() <= 2);

    QCOMPARE(Form1->Label9->font().pixelSize(), 13);
    QVERIFY(Form1->Label9->font().underline());
    QCOMPARE(Form1->Label9->font().families().value(0), QStringLiteral("Arial"));
    QVERIFY(Form1->Label9->autoFillBackground());
    QCOMPARE(Form1->Label9->palette().color(QPalette::Window), QColor(Qt::yellow));
    QVERIFY(!Form1->Label9->text().isEmpty());
    QVERIFY(Form1->Label9->sizeHint().width() <= Form1->Label9->width()); // the credit is not cut off

    QCOMPARE(Form1->Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(Form1->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(Form1->Memo1->Text().isEmpty());

    QVERIFY(Form1->Timer1->Enabled());
    QCOMPARE(Form1->Timer1->Interval(), 20u);
    QVERIFY(!Form1->Timer2->Enabled());
    QCOMPARE(Form1->OpenDialog1->objectName(), QStringLiteral("OpenDialog1"));
    QVERIFY(Form1->OpenDialog1->FileName.isEmpty());
}

void TestMainWindow::description()
{
    // The panel says what the program is and what it does; it can't be
    // edited.
    const QString text = Form1->Memo2->toPlainText().simplified();
    // The text was passed through simplified(), which turns line breaks and runs of blanks into
    // one space. The phrases below therefore match wherever the panel's text is wrapped.
    QVERIFY2(text.startsWith(QStringLiteral("Programmbeschreibung:")), qPrintable(text));
    for (const QString &part : {QStringLiteral("Das Programm dient der Erweiterung"), QStringLiteral("Kandorel"),
                                QStringLiteral("Bravelko"), QStringLiteral("2.1"),
                                QStringLiteral("Das Programm konvertiert StringHex- Dateien und Binärdateien in "
                                               "Bilddateien."),
                                QStringLiteral("Bilder können automatisiert über die serielle Schnittstelle erfasst "
                                               "werden.")})
        QVERIFY2(text.contains(part), qPrintable(part));
    QVERIFY(Form1->Memo2->isReadOnly());
}

void TestMainWindow::panelAndLabelToggle()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QWidget *client = Form1->centralWidget();
    const QPoint labelCentre = Form1->Label9->geometry().center();
    // Returns the deepest visible widget over the label's centre. For the panel that is its
    // viewport, hence the isAncestorOf() beside the plain comparison; a hidden panel is skipped,
    // and the label beneath comes up.
    auto topAt = [&] { return client->childAt(labelCentre); };

    // At start the panel covers the label.
    QVERIFY(Form1->Memo2->isVisible());
    QVERIFY(topAt() == Form1->Memo2 || Form1->Memo2->isAncestorOf(topAt()));

    // Mouse events of a scroll area arrive at its viewport, so the click goes there and not to
    // Memo2 itself.
    QTest::mouseClick(Form1->Memo2->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!Form1->Memo2->isVisible());
    QCOMPARE(topAt(), Form1->Label9);

    // The way back: with the panel gone the label can be clicked, and it brings the panel up over
    // itself again. Both directions are needed, or one click would lose the description for good.
    QTest::mouseClick(Form1->Label9, Qt::LeftButton, {}, QPoint(10, 8));
    QVERIFY(Form1->Memo2->isVisible());
    QVERIFY(topAt() == Form1->Memo2 || Form1->Memo2->isAncestorOf(topAt()));
}

void TestMainWindow::placeholderStretched()
{
    // A fresh window, so that no earlier test changed the picture.
    TForm1 form;
    QVERIFY(form.Image1->Stretch);
    const QImage placeholder = form.Image1->Picture();
    QCOMPARE(placeholder.size(), QSize(32, 32));
    const QImage shown = form.Image1->grab().toImage();
    // The 32 by 32 picture is drawn 10 times as wide and 7.5 times as high. So x = 2 falls in
    // column 0, x = 317 in column 31, y = 2 in row 0 and y = 237 in row 31, which are the corners
    // compared below. Staying two pixels off the edge avoids blending at the border.
    QCOMPARE(shown.size(), QSize(320, 240));
    // Each corner of the area shows the corner of the badge.
    QVERIFY(Near(shown.pixel(2, 2), placeholder.pixel(0, 0), 8));
    QVERIFY(Near(shown.pixel(317, 2), placeholder.pixel(31, 0), 8));
    QVERIFY(Near(shown.pixel(2, 237), placeholder.pixel(0, 31), 8));
    QVERIFY(Near(shown.pixel(317, 237), placeholder.pixel(31, 31), 8));
    QVERIFY(!Near(shown.pixel(2, 2), shown.pixel(2, 237), 40)); // a picture, not a plain area
}

// A caption as the user reads it: without the "&" that marks its key.
QString caption(const QString &text)
{
    // Drops each "&" in the text, also a doubled one that would stand for a real ampersand, so it
    // fits captions that contain none.
    return QString(text).remove(QLatin1Char('&'));
}

void TestMainWindow::menu_data()
{
    QTest::addColumn<QString>("menu");
    // Counted from 0. In "Aufnahme" the separator takes place 3, so "Anschluss zuordnen…" stands
    // at 4 although it is the fourth item.
    QTest::addColumn<int>("place"); // among the menu's entries, separators counted
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    auto row = [](const char *menu, int place, const char *name, const QString &text) {
        QTest::newRow(name) << QString::fromLatin1(menu) << place << QString::fromLatin1(name) << text;
    };
    // The program's first items, each in its place.
    row("Datei", 0, "Aufnahmeffnen1", "Aufnahme(n) öffnen");
    row("Datei", 1, "Beenden1", "Beenden");
    row("Aufnahme", 0, "COM1", "COM-Einstellungen");
    row("Aufnahme", 1, "COMschlieen1", "COM-Port schließen");
    row("Aufnahme", 2, "Listenansicht1", "Listenansicht I/O");
    // What came later: after a separator, or in menus of its own.
    row("Aufnahme", 4, "Anschlusszuordnen1", "Anschluss zuordnen…");
    row("Bilder", 0, "Bildordnerwhlen1", "Bildordner wählen…");
    row("Bilder", 1, "Bildordnerffnen1", "Bildordner öffnen");
    row("Bilder", 3, "Aufnahmenautomatischumwandeln1", "Aufnahme(n) automatisch umwandeln…");
    row("Hilfe", 0, "Handbuch1", "Handbuch");
    row("Hilfe", 1, "berBravelko1", "Über Bravelko…");
}

void TestMainWindow::menu()
{
    QFETCH(QString, menu);
    QFETCH(int, place);
    QFETCH(QString, name);
    QFETCH(QString, caption);

    QMenu *m = nullptr;
    // Inside this function the fetched variable caption hides the function of that name, which is
    // why the calls are written ::caption. Menus are found by their readable title, so moving the
    // "&" does not break the row.
    for (QAction *a : Form1->MainMenu1->actions())
        if (::caption(a->text()) == menu)
            m = a->menu();
    QVERIFY(m);
    auto *action = Form1->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(::caption(action->text()), caption);
    QCOMPARE(m->actions().indexOf(action), place);
}

void TestMainWindow::menuBar()
{
    QCOMPARE(Form1->menuBar(), Form1->MainMenu1);
    QCOMPARE(Form1->MainMenu1->objectName(), QStringLiteral("MainMenu1"));
    // Every menu whole, in order: nothing else in them, the separators
    // where they are.
    QStringList layout;
    // Gathers the Alt keys of the menu bar itself, while itemKeys starts empty for each menu. The
    // same letter may therefore serve in two menus but not twice in one, nor for two menus.
    QString keys;
    for (QAction *a : Form1->MainMenu1->actions()) {
        QStringList entries;
        QString itemKeys;
        for (QAction *item : a->menu()->actions()) {
            entries << (item->isSeparator() ? QStringLiteral("---") : caption(item->text()));
            if (!item->isSeparator()) {
                // Each item has its key with Alt, none twice in a menu.
                const qsizetype amp = item->text().indexOf(QLatin1Char('&'));
                QVERIFY2(amp >= 0, qPrintable(item->text()));
                // The key is the character after the "&", put in lower case because Alt+D and
                // Alt+d are the same key: "&Datei" gives "d".
                const QChar key = item->text().at(amp + 1).toLower();
                QVERIFY2(!itemKeys.contains(key), qPrintable(item->text()));
                itemKeys += key;
            }
        }
        layout << caption(a->text()) + QStringLiteral(": ") + entries.join(QStringLiteral(" | "));
        const qsizetype amp = a->text().indexOf(QLatin1Char('&'));
        QVERIFY2(amp >= 0, qPrintable(a->text()));
        QVERIFY2(!keys.contains(a->text().at(amp + 1).toLower()), qPrintable(a->text()));
        keys += a->text().at(amp + 1).toLower();
    }
    // The inner parentheses are needed: the preprocessor does not see braces as grouping and would
    // take the commas of the list for further arguments of QCOMPARE. Comparing whole menus also
    // catches an added item that has no row in menu_data().
    QCOMPARE(layout, (QStringList{
                         "Datei: Aufnahme(n) öffnen | Beenden",
                         "Aufnahme: COM-Einstellungen | COM-Port schließen | Listenansicht I/O | --- | "
                         "Anschluss zuordnen…",
                         "Bilder: Bildordner wählen… | Bildordner öffnen | --- | Aufnahme(n) automatisch umwandeln… | "
                         "--- | Übersicht… | Bild während der Übertragung zeigen",
                         "Hilfe: Handbuch | Über Bravelko…",
                     }));
    QCOMPARE(Form1->Datei1->title(), QStringLiteral("&Datei"));
    QCOMPARE(Form1->Aufnahme1->title(), QStringLiteral("&Aufnahme"));
}

void TestMainWindow::keys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Ctrl+O") << "Aufnahmeffnen1" << QKeySequence(Qt::CTRL | Qt::Key_O);
    QTest::newRow("Ctrl+Q") << "Beenden1" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("F1") << "Handbuch1" << QKeySequence(Qt::Key_F1);
    QTest::newRow("Ctrl+B") << "bersicht1" << QKeySequence(Qt::CTRL | Qt::Key_B);
}

void TestMainWindow::keys()
{
    QFETCH(QString, name);
    QFETCH(QKeySequence, key);
    auto *action = Form1->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->shortcut(), key);
    if (name == QLatin1String("Beenden1"))
        return; // it would end the test; ending is tested on its own
    // The chooser answers as a cancelled dialog, so Ctrl+O reaches its action without waiting for
    // a user.
    Form1->OpenDialog1->SetChooser([this](const TOpenDialog &) -> std::optional<QString> {
        ++m_dialogRuns;
        return std::nullopt;
    });
    Form1->show();
    Form1->activateWindow();
    // Shortcuts are given to the active window alone, so the key must not be sent before the
    // window has become active.
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    int triggered = 0;
    connect(action, &QAction::triggered, this, [&triggered] { ++triggered; });
    QTest::keySequence(Form1, key);
    QCOMPARE(triggered, 1);
    // F1 and Ctrl+B open windows of their own. They are closed here so that they don't stay in
    // front of the following rows.
    if (Form1->Handbuch)
        Form1->Handbuch->close();
    if (Form1->Overview) {
        QVERIFY(Form1->Overview->isVisible());
        // The overview has to show the folder where pictures are written, which is the current
        // directory of the process.
        QCOMPARE(Form1->Overview->Model()->Folder(), QDir::currentPath());
        Form1->Overview->close();
    }
}

void TestMainWindow::manual()
{
    // The manual page, whole, as rich text: its sections, the menu's items,
    // and no roff left over.
    QFile source(QStringLiteral(":/bravelko/bravelko.1"));
    // The page is read from the program's own resources, the same source the window shows, so new
    // sections in the page are checked without touching this test.
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray roff = source.readAll();
    Form1->Handbuch1->trigger();
    QVERIFY(Form1->Handbuch);
    QVERIFY(Form1->Handbuch->isVisible());
    QVERIFY(!Form1->Handbuch->isModal());
    auto *browser = Form1->Handbuch->findChild<QTextBrowser *>();
    QVERIFY(browser);
    const QString text = browser->toPlainText();
    // mid(4) cuts off ".SH ", and the quotes around a title of several words are roff syntax that
    // must not reach the reader. The whole title has to appear in the shown text.
    for (const QByteArray &line : roff.split('\n'))
        if (line.startsWith(".SH "))
            QVERIFY2(text.contains(QString::fromUtf8(line.mid(4)).remove(QLatin1Char('"'))), line.constData());
    for (const QString &part : {QStringLiteral("bravelko - Datenerfassung/auswertung"), QStringLiteral("--bildordner"),
                                QStringLiteral("Bilder → Aufnahme(n) automatisch umwandeln…"),
                                QStringLiteral("ln -s /dev/ttyUSB0 ~/.config/bravelko/ports/COM3")})
        QVERIFY2(text.contains(part), qPrintable(part));
    // A backslash left in the text would be an escape that was not converted, and a line beginning
    // with "." a request that was not handled. The page itself must therefore not show either as
    // plain text.
    QVERIFY2(!text.contains(QLatin1Char('\\')), qPrintable(text));
    for (const QString &line : text.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1Char('.')), qPrintable(line));
    QCOMPARE(ManualPageTitle(roff), QStringLiteral("BRAVELKO(1)"));
    Form1->Handbuch->close();
}

void TestMainWindow::manualPage_data()
{
    QTest::addColumn<QByteArray>("roff");
    QTest::addColumn<QStringList>("parts"); // in the HTML, in this order
    QTest::addColumn<QStringList>("absent");
    // The arguments take bold and roman in turn and are joined without spaces; a gap comes only
    // from a quoted argument. So "--help" is bold, ", " roman and "-h" bold again.
    QTest::newRow("alternating fonts") << QByteArray(".BR \\-\\-help \", \" \\-h\n")
                                       << QStringList{"<b>--help</b>, <b>-h</b>"} << QStringList{"\\"};
    QTest::newRow("quoted words") << QByteArray(".B \"DOWNLOAD eines Bildes\"\nlädt\n")
                                  << QStringList{"<b>DOWNLOAD eines Bildes</b> lädt"} << QStringList{"\""};
    // Four arguments alternate between italic and roman: "/dev/ttyS", "(", "n" and "-1).". Joined
    // without gaps they read /dev/ttyS(n-1).
    QTest::newRow("italic and roman") << QByteArray(".IR /dev/ttyS ( n \\-1).\n")
                                      << QStringList{"<i>/dev/ttyS</i>(<i>n</i>-1)."} << QStringList{};
    // "\e" is meant to leave one real backslash in the output, so the row can't forbid backslashes
    // outright and forbids "\(" instead. The angle brackets have to come out escaped, or the HTML
    // would take <x> for a tag.
    QTest::newRow("special characters and escapes")
        << QByteArray("Datei \\(-> Beenden, a\\(emb, \\fBfett\\fR und \\e <x>\n")
        << QStringList{"Datei → Beenden, a—b, <b>fett</b> und \\ &lt;x&gt;"} << QStringList{"\\("};
    // A line that is a comment as a whole vanishes, while a comment at the end of a line cuts off
    // just the rest. The blank before it stays, hence "Text " with its space.
    QTest::newRow("comments") << QByteArray(".\\\" nicht zeigen\nText \\\" auch nicht\n") << QStringList{"Text "}
                              << QStringList{"nicht zeigen", "auch nicht"};
    QTest::newRow("section and paragraphs")
        << QByteArray(".SH OPTIONEN\neins\n.PP\nzwei\n") << QStringList{"<h3>OPTIONEN</h3>", ">eins</p>", ">zwei</p>"}
        << QStringList{};
    // The tag stands at the margin with no gap below it, and its description follows 28 px further
    // in. The two source lines of the description are filled into one, with a space in place of
    // the line break.
    QTest::newRow("tagged paragraph") << QByteArray(".TP\n.B \\-\\-version\nZeigt die\nVersionsnummer.\n")
                                      << QStringList{"margin-left:0px;margin-bottom:0px\"><b>--version</b></p>",
                                                     "margin-left:28px;\">Zeigt die Versionsnummer.</p>"}
                                      << QStringList{};
    // Between .nf and .fi the line break and the two blanks in "ln  b" have to survive. After .RE
    // the indent is back at 0, which the paragraph "weiter" shows.
    QTest::newRow("unfilled, indented") << QByteArray(".RS\n.nf\nmkdir \\-p a\nln  b\n.fi\n.RE\nweiter\n")
                                        << QStringList{"<pre style=\"margin-left:28px\">mkdir -p a\nln  b</pre>",
                                                       "margin-left:0px;\">weiter</p>"}
                                        << QStringList{};
}

void TestMainWindow::manualPage()
{
    QFETCH(QByteArray, roff);
    QFETCH(QStringList, parts);
    QFETCH(QStringList, absent);
    const QString html = ManualPageHtml(roff);
    // Each search starts behind the previous match, so the parts have to appear in the listed
    // order and one place in the HTML can't satisfy two of them.
    qsizetype from = 0;
    for (const QString &part : parts) {
        const qsizetype at = html.indexOf(part, from);
        QVERIFY2(at >= 0, qPrintable(part + QStringLiteral(" in ") + html));
        from = at + part.size();
    }
    // The text without its tags.
    const QString body =
        html.mid(html.indexOf(QStringLiteral("<body>"))).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // Looked for in the text without tags: the style attributes contain quotes of their own, and a
    // search in the raw HTML would find those for the row that forbids them.
    for (const QString &part : absent)
        QVERIFY2(!body.contains(part), qPrintable(part + QStringLiteral(" in ") + html));
}

void TestMainWindow::about()
{
    Form1->berBravelko1->trigger();
    QVERIFY(Form1->berBravelko);
    QVERIFY(Form1->berBravelko->isVisible());
    QVERIFY(!Form1->berBravelko->isModal());
    const QString text = Form1->berBravelko->text();
    for (const QString &part :
         {QStringLiteral("Programmversion: 2.1"), QStringLiteral("Gerätesoftware: Versionsstand 13.08.2011"),
          QStringLiteral("GPL-3.0-or-later"), QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
          QStringLiteral("libjpeg"), QDir::toNativeSeparators(QDir::currentPath()), QStringLiteral("Bravelko")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" in ") + text));
    // One meaning of "Versionsstand": the device software's date, as the
    // window shows it; the program's version is the Programmversion.
    QCOMPARE(text.count(QStringLiteral("Versionsstand")), 1);
    QCOMPARE(Form1->Label1->text(), QStringLiteral("Versionsstand: 13.08.2011"));
    Form1->berBravelko->close();
}

void TestMainWindow::automaticConversion()
{
    // The demo's capture file: hex pictures, then a raw one. The automatic
    // item takes each block in its own form; "Binärdaten" keeps its state
    // and its mode for the next "Aufnahme(n) öffnen".
    const QByteArray red = picture(Qt::red), blue = picture(Qt::blue);
    const QString file = QDir::current().filePath(QStringLiteral("demo.txt"));
    // Three hex blocks and one raw block make a mixed file that neither setting of "Binärdaten"
    // can convert completely; just the automatic item yields all four pictures.
    writeFile(file, hexBlock(red) + hexBlock(red) + hexBlock(red) + rawBlock(blue));
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &) -> std::optional<QString> {
        ++m_dialogRuns;
        return file;
    });
    for (bool binary : {true, false}) {
        // The previous round's pictures are removed first. Otherwise the exact list expected below
        // would hold the first round's eight files as well.
        for (const QString &name : QDir::current().entryList({QStringLiteral("*.jpg")}, QDir::Files))
            QVERIFY(QFile::remove(name));
        Form1->CheckBox8->setChecked(binary);
        Form1->Aufnahmenautomatischumwandeln1->trigger();
        QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('|')));
        QCOMPARE(writtenPictures(), (QList<QByteArray>{red, red, red, blue}));
        // Checked between the two commands, because the manual one that follows takes its mode
        // from this box.
        QCOMPARE(Form1->CheckBox8->isChecked(), binary);
        QCOMPARE(Form1->LastResult, QStringLiteral("4 Dateien aus demo.txt: 4 Bilder"));
        QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), QColor(Qt::blue).rgb(), 40));

        // "Aufnahme(n) öffnen" converts as "Binärdaten" says.
        Form1->Aufnahmeffnen1->trigger();
        // The first four files belong to the automatic run, so mid(4) leaves the four that the
        // second command added. In binary mode the hex blocks are written as digits and just blue
        // comes out whole; in text mode it is the other way round, with red present and blue
        // missing.
        QCOMPARE(writtenPictures().mid(4).size(), 4);
        QCOMPARE(writtenPictures().mid(4).contains(red), !binary);
        QCOMPARE(writtenPictures().mid(4).contains(blue), binary);
        QVERIFY2(Form1->LastResult.endsWith(QStringLiteral("(gemischt: mit Bilder → „Aufnahme(n) automatisch "
                                                           "umwandeln…“)")),
                 qPrintable(Form1->LastResult));
    }
}

// A control's caption and the room it has: its own width, and no further
// than the next visible control to its right on the same lines (or the
// client area's edge).
void TestMainWindow::captionsFit_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"Label1", "Label3", "Label5", "Label6", "Label4", "Label7", "Button2", "Button3", "Button4", "CheckBox1",
          "CheckBox9", "CheckBox8", "CheckBox6", "CheckBox5", "CheckBox7", "CheckBox2", "CheckBox3", "CheckBox4"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMainWindow::captionsFit()
{
    QFETCH(QString, name);
    QWidget *client = Form1->centralWidget();
    auto *w = client->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(w);
    const QFontMetrics fm(w->font());
    QStyle *style = w->style();
    // Places and sizes stay as they are: the font's pixel size is the window's.
    QCOMPARE(w->font().pixelSize(), 11);

    // Width the caption takes up in the current font and style, against the pixels it has before
    // the next control or the edge. Both depend on the machine's font, which the failure message
    // therefore names.
    int needed = 0;
    int room = 0;
    QRect place = w->geometry();
    // A label paints nothing but its text, so it may run past its own width as long as nothing is
    // in the way. Its height is cut to one line of text, so that a control further down beside a
    // tall label does not count as a neighbour.
    if (auto *label = qobject_cast<QLabel *>(w)) {
        needed = fm.horizontalAdvance(label->text());
        place.setHeight(fm.height());
        room = client->width() - place.left();
    } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
        // The text begins after the box and the gap next to it, so both are part of the need.
        // Unlike a label, the control clips at its own width.
        needed = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
                 + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box)
                 + fm.horizontalAdvance(box->text());
        room = place.width();
    } else if (auto *button = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        // The style keeps a margin on both sides of a button's text, hence twice.
        needed = fm.horizontalAdvance(button->text())
                 + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        room = place.width();
    }
    room = qMin(room, client->width() - place.left());
    for (QWidget *other : client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Label9 and Memo2 lie over one another and over the client area as panels, so they are no
        // neighbours that limit a caption. Hidden controls take no room either.
        if (other == w || other->isHidden() || other == Form1->Label9 || other == Form1->Memo2)
            continue;
        const QRect o = other->geometry();
        // Counts a control that starts further right and shares some height with the caption. With
        // the caption at x = 180 and a neighbour at x = 300, 120 px remain; the smallest such
        // distance wins.
        if (o.left() > place.left() && o.top() < place.bottom() && o.bottom() > place.top())
            room = qMin(room, o.left() - place.left());
    }
    QVERIFY2(needed <= room,
             qPrintable(QStringLiteral("„%1“ braucht %2 px, hat %3 px (%4)")
                            .arg(qobject_cast<QLabel *>(w)            ? qobject_cast<QLabel *>(w)->text()
                                 : qobject_cast<QAbstractButton *>(w) ? qobject_cast<QAbstractButton *>(w)->text()
                                                                      : QString())
                            .arg(needed)
                            .arg(room)
                            .arg(QFontInfo(w->font()).family())));
}

void TestMainWindow::openItemRunsConversion()
{
    QString title, filter;
    // Stale values, so the test shows that the command sets title and filter itself before the
    // dialog runs, and does not just leave what was there.
    Form1->OpenDialog1->Title = QStringLiteral("old");
    Form1->OpenDialog1->Filter = QStringLiteral("*.txt");
    // The values are copied while the dialog is being asked, which is the moment the user would
    // see them.
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &d) -> std::optional<QString> {
        ++m_dialogRuns;
        title = d.Title;
        filter = d.Filter;
        return std::nullopt;
    });
    Form1->Aufnahmeffnen1->trigger();
    QCOMPARE(m_dialogRuns, 1);
    QCOMPARE(title, QStringLiteral("Mitschnitt oeffnen."));
    QCOMPARE(filter, QStringLiteral("*.*"));
    // The recordings' own filter is offered beside it; "*.*" stays the one
    // selected.
    QCOMPARE(Form1->OpenDialog1->MoreFilters, QStringList{QStringLiteral("Aufnahmen (*.txt *.bin)")});
}

void TestMainWindow::listViewShowsLinkWindow()
{
    // Hidden first, so that being visible afterwards can come from nothing but the menu item.
    Form2->hide();
    Form1->Listenansicht1->trigger();
    QVERIFY(Form2->isVisible());
    Form2->hide();
}

void TestMainWindow::runConversion(bool binary, const std::optional<QString> &chosen)
{
    Form1->CheckBox8->setChecked(binary);
    // The choice is copied into the lambda, not referenced: should the dialog hold the chooser
    // beyond this call, it still has a valid answer.
    Form1->OpenDialog1->SetChooser([this, chosen](const TOpenDialog &) {
        ++m_dialogRuns;
        return chosen;
    });
    // click() also works on a hidden button, and it runs the handler before returning, so the
    // callers can look at the results straight away.
    Form1->Button1->click();
}

void TestMainWindow::convertConfirmedFile_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QList<QByteArray>>("pictures");
    // The colour expected in Image1 after the run. Magenta stands for m_before still being there,
    // an invalid colour for Image1 holding no picture at all.
    QTest::addColumn<QColor>("shown"); // invalid: an empty picture

    const QByteArray red = picture(Qt::red), green = picture(Qt::green), blue = picture(Qt::blue);
    QTest::newRow("text, three blocks") << false << hexBlock(red) + hexBlock(green) + hexBlock(blue)
                                        << QList<QByteArray>{red, green, blue} << QColor(Qt::blue);
    QTest::newRow("binary, three blocks") << true << rawBlock(red) + rawBlock(green) + rawBlock(blue)
                                          << QList<QByteArray>{red, green, blue} << QColor(Qt::blue);
    // The last block is still written as a file, since the scan does not judge contents, but it
    // can't be decoded; the display keeps the last picture that could, here green.
    QTest::newRow("binary, last block no picture") << true << rawBlock(red) + rawBlock(green) + rawBlock("kein Bild")
                                                   << QList<QByteArray>{red, green, "kein Bild"} << QColor(Qt::green);
    // An empty block gives a file of 0 bytes and, unlike undecodable data, clears the display.
    QTest::newRow("binary, last block empty")
        << true << rawBlock(red) + rawBlock({}) << QList<QByteArray>{red, {}} << QColor();
    // Seven bytes go at each end: in front the five of "CAM_B" and its line break of two, behind
    // the same number around "CAM_E". What remains is the digits as text, which is no picture, so
    // the display is unchanged.
    QTest::newRow("text file read as binary")
        << true << hexBlock(red) << QList<QByteArray>{hexBlock(red).mid(7, hexBlock(red).size() - 14)}
        << QColor(Qt::magenta);
}

void TestMainWindow::convertConfirmedFile()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, recording);
    QFETCH(QList<QByteArray>, pictures);
    QFETCH(QColor, shown);

    writeFile(QStringLiteral("aufnahme.txt"), recording);
    Form1->Image1->SetPicture(m_before);
    runConversion(binary, QDir::current().filePath(QStringLiteral("aufnahme.txt")));

    QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('|')));
    QCOMPARE(writtenPictures(), pictures);
    // The file is loaded into the text buffer in both modes.
    QVERIFY(!Form1->Memo1->Text().isEmpty());
    QCOMPARE(Form1->OpenDialog1->FileName, QDir::current().filePath(QStringLiteral("aufnahme.txt")));
    if (shown.isValid())
        QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), shown));
    else
        QVERIFY(Form1->Image1->Picture().isNull());
}

void TestMainWindow::cancelAtFirstRunDoesNothing_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("text") << false;
    QTest::newRow("binary") << true;
}

void TestMainWindow::cancelAtFirstRunDoesNothing()
{
    QFETCH(bool, binary);
    Form1->Image1->SetPicture(m_before);
    runConversion(binary, std::nullopt);
    QCOMPARE(m_dialogRuns, 1);
    // With no file chosen before and nothing in the buffer, neither mode has anything to fall back
    // on. Once something was loaded, a cancel does convert, as the next two tests show.
    QVERIFY(writtenPictures().isEmpty());
    QVERIFY(m_windows.messages.isEmpty());
    QCOMPARE(Form1->Image1->Picture(), m_before);
}

void TestMainWindow::cancelInBinaryModeConvertsLastFileAgain()
{
    const QByteArray red = picture(Qt::red), green = picture(Qt::green);
    writeFile(QStringLiteral("mitschnitt.bin"), rawBlock(red) + rawBlock(green));
    const QString name = QDir::current().filePath(QStringLiteral("mitschnitt.bin"));
    runConversion(true, name);
    const QByteArray loaded = Form1->Memo1->Text();
    QCOMPARE(writtenPictures().size(), 2);

    // The file changes on disk; cancelling converts it again as it is now.
    writeFile(QStringLiteral("mitschnitt.bin"), rawBlock(green) + rawBlock(red));
    Form1->Image1->SetPicture(m_before);
    runConversion(true, std::nullopt);
    // The first two entries are from the first run; the other two have later stamps and follow the
    // new order in the file. A conversion from remembered bytes would have given red and green
    // again.
    QCOMPARE(writtenPictures(), (QList<QByteArray>{red, green, green, red}));
    QCOMPARE(Form1->OpenDialog1->FileName, name);
    QCOMPARE(Form1->Memo1->Text(), loaded); // the buffer keeps what it held
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::red));
}

void TestMainWindow::cancelInTextModeConvertsBuffer()
{
    const QByteArray green = picture(Qt::green);
    // Text in front of the start marker is received text that belongs to no block; the scan has to
    // pass over it.
    Form1->Memo1->SetText(QByteArray("Empfangen: ") + hexBlock(green));
    runConversion(false, std::nullopt);
    QCOMPARE(writtenPictures(), QList<QByteArray>{green});
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::green));

    // The text is taken as it stands, as the live scan takes it: its line
    // breaks are not rewritten again. After a bare LF the two skipped
    // characters are the LF and the first digit.
    const QStringList before = QDir::current().entryList({QStringLiteral("*.jpg")}, QDir::Files);
    Form1->Memo1->SetText(QByteArray("CAM_B\nFF D8 CAM_E"));
    runConversion(false, std::nullopt);
    QCOMPARE(writtenPictures().size(), before.size() + 1);
    // The scan skips two characters after "CAM_B", here the LF and the first "F". "F D8 " remains;
    // the lone "F" makes no byte and "D8" makes one, so the file holds just that byte.
    QVERIFY(writtenPictures().contains(QByteArray("\xD8")));
    QCOMPARE(Form1->Memo1->Text(), QByteArray("CAM_B\nFF D8 CAM_E"));
}

void TestMainWindow::textLoadNormalisesLineBreaks()
{
    // A byte of value 0 is dropped, and what follows it stays.
    static const char bytes[] = "CAM_B\nFF D8 \n\rFF D9 \rCAM_\0E\0tail";
    // The literal contains zero bytes, so its length must come from sizeof; a conversion from a
    // plain pointer would stop at the first one. The 1 subtracted is the terminator that the
    // compiler adds.
    writeFile(QStringLiteral("a.txt"), QByteArray(bytes, sizeof bytes - 1));
    runConversion(false, QDir::current().filePath(QStringLiteral("a.txt")));
    // A lone LF and a lone CR each become CR LF, and LF followed by CR counts as two breaks.
    // Dropping the zero byte inside "CAM_\0E" joins the end marker, without which the block would
    // not be closed.
    QCOMPARE(Form1->Memo1->Text(), QByteArray("CAM_B\r\nFF D8 \r\n\r\nFF D9 \r\nCAM_Etail"));
    QCOMPARE(writtenPictures(), QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9")});
}

void TestMainWindow::unopenableFileEndsCommand_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    // QtTest runs this function before init(), so the path is built from the directory that is
    // current at that time. It is absolute and goes into both the row and its expected message, so
    // a later change of directory does not matter.
    const QString missing = QDir::current().filePath(QStringLiteral("fehlt.txt"));
    const QString notOpened = QStringLiteral("Datei %1 kann nicht geöffnet werden.\n%2.")
                                  .arg(missing, QString::fromStdString(platform::SystemReason(ENOENT)));
    QTest::newRow("text, missing") << false << missing << notOpened;
    QTest::newRow("binary, missing") << true << missing << notOpened;
#if defined(Q_OS_LINUX)
    // Every read of it fails with an input/output error: a read that fails
    // is no end of the file, and no part of it is converted.
    const QString failing = QStringLiteral("/proc/self/mem");
    // This file can be opened, but reading at its beginning fails, since nothing is mapped at
    // address 0. It therefore tests the path after a successful open, with a different message
    // from the missing file's.
    const QString notRead = QStringLiteral("Datei %1 kann nicht gelesen werden: Ein-/Ausgabefehler.").arg(failing);
    QTest::newRow("text, read fails") << false << failing << notRead;
    QTest::newRow("binary, read fails") << true << failing << notRead;
#endif
}

void TestMainWindow::unopenableFileEndsCommand()
{
    QFETCH(bool, binary);
    QFETCH(QString, file);
    QFETCH(QString, message);
    // The buffer is filled with a block that could be converted. If the command went on after the
    // error, a picture would appear; so the empty folder below shows that it stopped, and the
    // unchanged text that the failed load did not clear the buffer.
    Form1->Memo1->SetText(hexBlock(picture(Qt::red)));
    runConversion(binary, file);
    QCOMPARE(m_windows.messages, QStringList{message});
    QVERIFY(writtenPictures().isEmpty());
    QCOMPARE(Form1->Memo1->Text(), hexBlock(picture(Qt::red)));
}

void TestMainWindow::nothingShownWhenUnchecked()
{
    const QByteArray red = picture(Qt::red);
    writeFile(QStringLiteral("a.bin"), rawBlock(red));
    // The box governs the display alone: the file is still written, and Image1 keeps what it
    // showed.
    Form1->CheckBox1->setChecked(false);
    Form1->Image1->SetPicture(m_before);
    runConversion(true, QDir::current().filePath(QStringLiteral("a.bin")));
    QCOMPARE(writtenPictures(), QList<QByteArray>{red});
    QCOMPARE(Form1->Image1->Picture(), m_before);
}

void TestMainWindow::uncreatablePictureEndsScan()
{
    // The second picture's stamp is ten digits long, which pushes its name
    // past the longest file name the system allows.
    const QString saveName(242, QLatin1Char('k'));
    // With the underscore and ".jpg" a name is 242 + 1 + 5 + 4 = 252 bytes long for a stamp of
    // five digits, within the limit of 255. The stamp 4000000000 has ten digits and makes it 257,
    // so just the second file can't be created.
    Form1->Edit2->setText(saveName);
    const faketime::ListedTicks stamps({10000u, 4000000000u, 10001u});

    const QByteArray red = picture(Qt::red), green = picture(Qt::green), blue = picture(Qt::blue);
    writeFile(QStringLiteral("a.bin"), rawBlock(red) + rawBlock(green) + rawBlock(blue));
    Form1->Image1->SetPicture(m_before);
    runConversion(true, QDir::current().filePath(QStringLiteral("a.bin")));

    QCOMPARE(m_windows.messages,
             QStringList{QStringLiteral("Datei %1_4000000000.jpg kann nicht erstellt werden.\n%2.")
                             .arg(saveName, QString::fromStdString(platform::SystemReason(ENAMETOOLONG)))});
    // Blue is a good block with a short stamp ready for it, so its absence shows that the scan
    // ends at the first file it can't create. What was written before stays, and red stays on
    // display.
    QCOMPARE(writtenPictures(), QList<QByteArray>{red});
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::red));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Tests close windows such as the manual while the main window may be hidden. Without this,
    // closing the last visible one would ask the application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Created after the application object and destroyed before it, which the windows and images
    // held by the fixture need.
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
