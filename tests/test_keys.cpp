// The keyboard in every window: the main window's Tab chain by place,
// Enter and Escape in the dialogs, the keys that close the link window.
#include "app/FilmDialog.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "overview/PictureModel.h"
#include "portassign/Unit4.h"
#include "portdialog/Unit3.h"

#include "JpegFixtures.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

namespace {

// Whether `b` comes after `a` in reading order: further right in the same
// row (the middle of one lies within the other's height), or in a row
// further down.
bool readsAfter(const QRect &a, const QRect &b)
{
    // The overlap is tested from both sides, so a low control beside a tall one counts as the same
    // row whichever is passed first. With `a` covering y 10 to 29 (middle 19) and `b` 0 to 99
    // (middle 49), only the second half holds.
    const bool sameRow = (b.center().y() >= a.top() && b.center().y() <= a.bottom())
                         || (a.center().y() >= b.top() && a.center().y() <= b.bottom());
    return sameRow ? b.left() > a.left() : b.center().y() > a.center().y();
}

// Only an active window has a focus widget, so waiting for activation has to come before keys are
// sent. If it fails, QVERIFY leaves only this function and the caller runs on.
void showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so texts typed or windows closed in one
// row don't reach the next. The tests go through the global Form pointers, which are therefore
// used only between these two calls.
class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(m_fixture.Init()); }
    void cleanup() { m_fixture.Cleanup(); }

    void tabChainByPlace();
    void tabChainNeighbours_data();
    void tabChainNeighbours();
    void comDialog_data();
    void comDialog();
    void linkWindowCloses_data();
    void linkWindowCloses();
    void portAssignment_data();
    void portAssignment();
    void filmDialog_data();
    void filmDialog();

private:
    // The main window's Tab chain from its first control, once round.
    QList<QWidget *> tabChain();

    WindowFixture m_fixture{1000};
};

// Sends real Tab presses and follows QApplication::focusWidget(), so the result is what a user
// gets, not what the widgets' settings promise.
QList<QWidget *> TestKeys::tabChain()
{
    showActive(Form1);
    QList<QWidget *> chain;
    QWidget *start = QApplication::focusWidget();
    if (!start)
        return chain;
    // The limit of 100 ends a walk that never returns to its start, such as A, B, C, B, C and so
    // on. The start is not added a second time when the round closes.
    for (QWidget *w = start; chain.size() < 100;) {
        chain << w;
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (!w || w == start)
            break;
    }
    return chain;
}

void TestKeys::tabChainByPlace()
{
    // This comes first because it shows the window: isVisible() below is false for a child of a
    // hidden window.
    const QList<QWidget *> chain = tabChain();
    QWidget *client = Form1->centralWidget();
    // Every control that can take the focus, once each, and nothing else.
    QList<QWidget *> controls;
    // Direct children only, because geometry() is relative to the parent and readsAfter() needs
    // both rectangles in the same coordinates. Controls that take the focus by click alone lack
    // the TabFocus bit and are left out.
    for (QWidget *w : client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            controls << w;
    // Equal sizes, together with each control being found exactly once, leave no place in the
    // chain for a foreign widget.
    QCOMPARE(chain.size(), controls.size());
    for (QWidget *w : controls)
        QVERIFY2(chain.count(w) == 1, qPrintable(w->objectName()));
    // It begins at the top left and reads on, row by row, left to right.
    for (QWidget *w : controls)
        QVERIFY2(w == chain.first() || readsAfter(chain.first()->geometry(), w->geometry()),
                 qPrintable(w->objectName()));
    // Only neighbours are compared, as sharing a row doesn't carry over: a tall control can share
    // a row with two low ones that lie in different rows.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QVERIFY2(readsAfter(chain[i - 1]->geometry(), chain[i]->geometry()),
                 qPrintable(chain[i - 1]->objectName() + QStringLiteral(" → ") + chain[i]->objectName()));
}

void TestKeys::tabChainNeighbours_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("next");
    QTest::newRow("Bild anzeigen → DOWNLOAD") << "CheckBox1"
                                              << "Button2";
    QTest::newRow("DOWNLOAD → its number") << "Button2"
                                           << "Edit4";
    QTest::newRow("number → Fortlaufend (Direktverbindung)") << "Edit4"
                                                             << "CheckBox9";
    QTest::newRow("Binärdaten → Speichername") << "CheckBox8"
                                               << "Edit2";
    QTest::newRow("Speichername → Telefonnummer") << "Edit2"
                                                  << "Edit1";
    QTest::newRow("Telefonnummer → Datenverbindung aufbauen") << "Edit1"
                                                              << "Button3";
    QTest::newRow("Fortlaufend → BILD") << "CheckBox7"
                                        << "Button4";
    QTest::newRow("Groß → description") << "CheckBox4"
                                        << "Memo2";
    QTest::newRow("description → round to the top") << "Memo2"
                                                    << "CheckBox1";
}

void TestKeys::tabChainNeighbours()
{
    QFETCH(QString, from);
    QFETCH(QString, next);
    const QList<QWidget *> chain = tabChain();
    QStringList names;
    for (QWidget *w : chain)
        names << w->objectName();
    // A name that is not in the chain gives -1. The check also stops an empty chain before the
    // modulo below would divide by zero.
    const qsizetype at = names.indexOf(from);
    QVERIFY2(at >= 0, qPrintable(names.join(QLatin1Char(' '))));
    // The modulo closes the ring: after the last of n names, (n - 1 + 1) % n is 0, which the row
    // from Memo2 to CheckBox1 needs.
    QCOMPARE(names[(at + 1) % names.size()], next);
}

void TestKeys::comDialog_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus"); // the field or button that has the focus
    // Key_Return is the main Enter key and Key_Enter the one on the keypad. Qt reports them as
    // different keys, so both have a row.
    QTest::newRow("Enter in the port field") << int(Qt::Key_Return) << "Edit1";
    QTest::newRow("keypad Enter in the rate field") << int(Qt::Key_Enter) << "Edit2";
    QTest::newRow("Enter on OK") << int(Qt::Key_Return) << "Button1";
    QTest::newRow("Escape in the data bits field") << int(Qt::Key_Escape) << "Edit3";
    QTest::newRow("Escape on OK") << int(Qt::Key_Escape) << "Button1";
}

void TestKeys::comDialog()
{
    QFETCH(int, key);
    QFETCH(QString, focus);
    // The default button is what Enter in a line edit of a dialog clicks, so the Enter rows for
    // the fields depend on it.
    QVERIFY(Form3->Button1->isDefault());
    showActive(Form3);
    // The casts give the branches a common type, since a conditional expression can't join a line
    // edit pointer and a button pointer. Any other name means Button1.
    QWidget *target = focus == QLatin1String("Edit1")   ? static_cast<QWidget *>(Form3->Edit1)
                      : focus == QLatin1String("Edit2") ? static_cast<QWidget *>(Form3->Edit2)
                      : focus == QLatin1String("Edit3") ? static_cast<QWidget *>(Form3->Edit3)
                                                        : static_cast<QWidget *>(Form3->Button1);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // Texts typed are kept as they are: nothing is checked here.
    QTest::keyClicks(Form3->Edit1, QStringLiteral("x"));
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(!Form3->isVisible());
    // Escape is held to the same texts as Enter: closing the dialog either way doesn't bring back
    // the "3" that stood there before the x.
    QCOMPARE(Form3->Edit1->text(), QStringLiteral("3x"));
    QCOMPARE(Form3->Edit2->text(), QStringLiteral("9600"));
    QCOMPARE(Form3->Edit3->text(), QStringLiteral("8"));
    QVERIFY(m_fixture.messages.isEmpty());
}

void TestKeys::linkWindowCloses_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("inReceived"); // the focus in the received area, else in the sent one
    QTest::newRow("Escape, received") << QKeySequence(Qt::Key_Escape) << true;
    QTest::newRow("Escape, sent") << QKeySequence(Qt::Key_Escape) << false;
    QTest::newRow("Ctrl+W, received") << QKeySequence(Qt::CTRL | Qt::Key_W) << true;
    QTest::newRow("Ctrl+W, sent") << QKeySequence(Qt::CTRL | Qt::Key_W) << false;
}

void TestKeys::linkWindowCloses()
{
    QFETCH(QKeySequence, key);
    QFETCH(bool, inReceived);
    Form1->Listenansicht1->trigger();
    showActive(Form2);
    QWidget *area = inReceived ? static_cast<QWidget *>(Form2->Memo1) : static_cast<QWidget *>(Form2->Memo3);
    area->setFocus();
    QTRY_VERIFY(area->hasFocus());
    const QString sent = Form2->Memo3->toPlainText();
    // The key goes to the focused text area and not to the window, so the test fails if the area
    // keeps it for itself.
    QTest::keySequence(area, key);
    QVERIFY(!Form2->isVisible());
    // Only hidden: the window and what it holds stay.
    QVERIFY(Form2);
    QCOMPARE(Form2->Memo3->toPlainText(), sent);
    QVERIFY(m_fixture.messages.isEmpty());
}

void TestKeys::portAssignment_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Enter on Schließen") << int(Qt::Key_Return);
}

void TestKeys::portAssignment()
{
    QFETCH(int, key);
    Form1->Anschlusszuordnen1->trigger();
    showActive(Form4);
    // Enter acts on the button with the focus, so Button3 must have it before the key is sent.
    Form4->Button3->setFocus();
    QTRY_VERIFY(Form4->Button3->hasFocus());
    QTest::keyClick(Form4->Button3, Qt::Key(key));
    QVERIFY(!Form4->isVisible());
}

void TestKeys::filmDialog_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter: Erstellen") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape: Abbrechen") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestKeys::filmDialog()
{
    QFETCH(int, key);
    QFETCH(int, result);
    QFile picture(m_fixture.FilePath(QStringLiteral("Kamera_1.jpg")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    QVERIFY(picture.write(fixtures::EncodeJpeg()) > 0);
    // Closing writes out what is still buffered, so the picture is complete on disk before the
    // model is given the folder.
    picture.close();
    // Declared before the dialog, which is built on it, and so destroyed after it.
    PictureModel model(m_fixture.Path());
    TFilmDialog dialog(model, {});
    // Shown without exec(), which would block here until the dialog closed and leave no chance to
    // send the key.
    showActive(&dialog);
    // From the file name's field, the one typed in last.
    dialog.FileName->setFocus();
    QTRY_VERIFY(dialog.FileName->hasFocus());
    QTest::keyClick(dialog.FileName, Qt::Key(key));
    QVERIFY(!dialog.isVisible());
    // A dialog that was never closed also has the result 0, which is Rejected, so the Escape row
    // needs the visibility check above as well.
    QCOMPARE(dialog.result(), result);
}

QTEST_MAIN(TestKeys)
#include "test_keys.moc"
