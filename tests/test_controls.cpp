// The control semantics the windows rely on: check boxes, buttons clicked
// from code, timers and the error box.
#include "platform/BlockingWait.h"
#include "platform/Controls.h"
#include "platform/core/Errors.h"
#include "platform/Guard.h"
#include "platform/TMemo.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <new>

namespace {

QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void checkBoxFiresOnlyOnChange();
    void hiddenButtonClickRunsHandler_data();
    void hiddenButtonClickRunsHandler();
    void handlerErrorsReachTheBox();

    void timerScripts_data();
    void timerScripts();
    void realTimerFiresOnUiThread();

    void memoFollowsItsSource();

    void errorBoxText_data();
    void errorBoxText();
    void errorBoxOncePerFailure_data();
    void errorBoxOncePerFailure();
    void showErrorLaterWaitsForTheHandler();
    void boxOpensAtTopLevelAndTimersRunBeneath_data();
    void boxOpensAtTopLevelAndTimersRunBeneath();
    void oneBoxPerKind_data();
    void oneBoxPerKind();
};

void TestControls::cleanup()
{
    platform::TTimer::SetFakeClock(false);
    platform::SetErrorPresenter({});
}

void TestControls::checkBoxFiresOnlyOnChange()
{
    QWidget window;
    auto *box = new QCheckBox(QStringLiteral("Bild anzeigen"), &window);
    box->setGeometry(10, 10, 120, 20);
    int fired = 0;
    platform::OnChange(box, &window, [&] { ++fired; });

    box->setChecked(false); // already unchecked
    QCOMPARE(fired, 0);
    box->setChecked(true);
    QCOMPARE(fired, 1);
    box->setChecked(true);
    QCOMPARE(fired, 1);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(fired, 2);
    QVERIFY(!box->isChecked());
}

void TestControls::hiddenButtonClickRunsHandler_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("visible") << true << true;
    QTest::newRow("hidden button") << false << true;
    QTest::newRow("window never shown") << true << false;
}

void TestControls::hiddenButtonClickRunsHandler()
{
    QFETCH(bool, shown);
    QFETCH(bool, windowShown);
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Datei konvertieren"), &window);
    button->setVisible(shown);
    if (windowShown)
        window.show();
    int ran = 0;
    platform::OnClick(button, &window, [&] { ++ran; });
    button->click();
    QCOMPARE(ran, 1);
}

void TestControls::handlerErrorsReachTheBox()
{
    QStringList shown;
    platform::SetErrorPresenter([&](const QString &text, const QString &) { shown << text; });
    QWidget window;
    auto *button = new QPushButton(&window);
    bool after = false;
    platform::OnClick(button, &window, [&] {
        throw platform::EFOpenError("x.txt");
        after = true;
    });
    button->click();
    QCOMPARE(shown, QStringList{QStringLiteral("Datei x.txt kann nicht geöffnet werden.")});
    QVERIFY(!after);

    // The program goes on: the next click runs the handler again.
    button->click();
    QCOMPARE(shown.size(), 2);

    // Out of memory is said in words, not by the library's type name.
    auto *other = new QPushButton(&window);
    platform::OnClick(other, &window, [] { throw std::bad_alloc(); });
    other->click();
    QCOMPARE(shown.last(), QStringLiteral("Nicht genug Arbeitsspeicher für diesen Schritt."));
}

void TestControls::timerScripts_data()
{
    // Timers "name interval", with "off" (made disabled), "throws" (its
    // first run fails with a write error) or "stops <name>" (its handler
    // disables that timer). Each step of the script, then what fired during
    // it: "+n" moves the fake clock on by n ms, "~n" passes n ms inside a
    // pause, "events" runs the event loop, "<name> on|off|=n" enables,
    // disables or sets the interval, "real <name> n" runs on the real clock
    // until that timer has fired n times in all (what fired there: each
    // timer once).
    QTest::addColumn<QStringList>("timers");
    QTest::addColumn<QStringList>("script"); // "step: fired"

    // An error does not stop the timer; its box comes at once on the fake
    // clock. A new interval restarts the running timer.
    QTest::newRow("error, disable, new interval")
        << QStringList{"a 20 throws"} << QStringList{"+19:",        "+1: a [Stream-Write-Fehler.]",
                                                     "+100: aaaaa", "a off:",
                                                     "+100:",       "a on:",
                                                     "+10:",        "a =30:",
                                                     "+29:",        "+1: a"};
    // Interval 0 never fires, on the fake clock nor on the real one.
    QTest::newRow("interval 0") << QStringList{"a 0", "b 7"} << QStringList{"+70: bbbbbbbbbb", "real b 15: b"};
    // Enabling an enabled timer, or giving it the interval it has, does not
    // restart it; disabling and enabling again does.
    QTest::newRow("enable while enabled")
        << QStringList{"a 100"}
        << QStringList{"+60:", "a on:", "a =100:", "+40: a", "+60:", "a off:", "a on:", "+40:", "+60: a"};
    // Timers fire in time order; a handler may stop another timer.
    QTest::newRow("interleaved") << QStringList{"a 20", "b 50 stops a"} << QStringList{"+110: aabb"};
    // Nothing runs inside a pause: the timer that fell due twelve times fires
    // once afterwards, and every timer keeps its phase; one disabled before
    // the event loop gets there does not fire.
    QTest::newRow("pause") << QStringList{"a 20", "b 300", "c 20 off"}
                           << QStringList{"~250:", "events: a", "+49: aa", "+1: ab", "~40:", "a off:", "events:"};
}

void TestControls::timerScripts()
{
    QFETCH(QStringList, timers);
    QFETCH(QStringList, script);
    platform::TTimer::SetFakeClock(true);
    QObject owner;
    QString fired; // during the current step
    QHash<QString, platform::TTimer *> byName;
    QHash<QString, int> counts;
    platform::SetErrorPresenter([&](const QString &text, const QString &) { fired += " [" + text + "]"; });
    for (const QString &timerLine : timers) {
        const QStringList words = timerLine.split(' ');
        const QString &name = words[0];
        auto *timer = new platform::TTimer(&owner, words[1].toUInt(), !words.contains("off"));
        byName[name] = timer;
        const bool throws = words.contains("throws");
        const QString stops = words.contains("stops") ? words.last() : QString();
        timer->SetOnTimer([&, name, stops, throws, thrown = false]() mutable {
            fired += name;
            ++counts[name];
            if (!stops.isEmpty())
                byName[stops]->SetEnabled(false);
            if (throws && !thrown) {
                thrown = true;
                throw platform::EWriteError();
            }
        });
    }

    for (const QString &entry : script) {
        const QString step = entry.section(':', 0, 0);
        const QString expected = entry.section(':', 1).trimmed();
        const QStringList words = step.split(' ');
        fired.clear();
        if (step.startsWith('+')) {
            platform::TTimer::AdvanceFakeClock(step.mid(1).toUInt());
        } else if (step.startsWith('~')) {
            platform::TTimer::PassFakeTime(step.mid(1).toUInt());
        } else if (step == "events") {
            QCoreApplication::processEvents();
        } else if (words[0] == "real") {
            platform::TTimer::SetFakeClock(false);
            QTRY_VERIFY(counts[words[1]] >= words[2].toInt());
            QString once;
            for (const QString &name : timers)
                if (fired.contains(name.section(' ', 0, 0)))
                    once += name.section(' ', 0, 0);
            fired = once;
        } else if (words[1] == "on" || words[1] == "off") {
            byName[words[0]]->SetEnabled(words[1] == "on");
        } else {
            byName[words[0]]->SetInterval(words[1].mid(1).toUInt());
        }
        QVERIFY2(fired == expected, qPrintable(QStringLiteral("%1: fired '%2'").arg(step, fired)));
    }
}

void TestControls::realTimerFiresOnUiThread()
{
    QObject owner;
    auto *timer = new platform::TTimer(&owner, 1, true);
    int fired = 0;
    bool onUiThread = true;
    timer->SetOnTimer([&] {
        ++fired;
        onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QTRY_VERIFY(fired >= 3);
    QVERIFY(onUiThread);
}

namespace {

// A memo that appends the way the link's received area does.
class GrowingMemo : public platform::TMemo {
public:
    void Append(const QByteArray &b) { AppendBytes(b); }
    void EditInside()
    {
        Bytes()[0] = 'X';
        NoteEdit();
    }
};

} // namespace

void TestControls::memoFollowsItsSource()
{
    GrowingMemo source;
    platform::TMemo follower;
    source.Append(QByteArray("CAM_B\r\n\0FF ", 11));
    follower.Follow(source);
    QCOMPARE(follower.Text(), source.Text());

    // The follower holds no copy: it reads the source's bytes, and the
    // source's storage stays its own, so that its next append copies
    // nothing but the new bytes.
    const quint64 edits = follower.Edits();
    for (int k = 0; k < 50; ++k) {
        source.Append(QByteArray::number(k) + ' ');
        follower.Follow(source);
        QCOMPARE(follower.Text(), source.Text());
        QCOMPARE(follower.View().data(), source.Text().constData());
        QVERIFY(source.Text().isDetached());
    }
    QCOMPARE(follower.Edits(), edits); // only grown: the scan may go on

    // Between two Follow() calls the follower's text is what it was at the
    // last one, also when the source grows or is emptied meanwhile.
    {
        GrowingMemo other;
        platform::TMemo reader;
        other.Append("CAM_B\r\nFF D8 ");
        reader.Follow(other);
        other.Append("FF D9 CAM_E");
        QCOMPARE(QByteArray(reader.View().data(), qsizetype(reader.View().size())), QByteArray("CAM_B\r\nFF D8 "));
        const char *seen = reader.View().data();
        other.Clear(); // its storage goes over to the reader, as it is
        QCOMPARE(reader.View().data(), seen);
        QCOMPARE(reader.Text(), QByteArray("CAM_B\r\nFF D8 "));
        other.Append("x");
        reader.Follow(other);
        QCOMPARE(reader.Text(), QByteArray("x"));
        other.RemoveBytes(0, 1);
        QCOMPARE(reader.Text(), QByteArray());
    }

    // Growing in place leaves a copy taken before untouched.
    const QByteArray taken = follower.Text();
    const QByteArray takenBytes(taken.constData(), taken.size());
    source.Append(QByteArray(100000, 'A'));
    follower.Follow(source);
    QCOMPARE(taken, takenBytes);
    QCOMPARE(follower.Text(), source.Text());

    // Any other change on either side gives a whole copy and a new count.
    source.EditInside();
    follower.Follow(source);
    QCOMPARE(follower.Text(), source.Text());
    QVERIFY(follower.Edits() != edits);

    source.Clear();
    source.Append("new");
    follower.Follow(source);
    QCOMPARE(follower.Text(), QByteArray("new"));

    follower.SetText("mine, longer than the source");
    follower.Follow(source);
    QCOMPARE(follower.Text(), QByteArray("new"));
}

void TestControls::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("letter") << "Stream-Write-Fehler"
                            << "Stream-Write-Fehler.";
    QTest::newRow("quote") << "'x' ist kein gültiger Integerwert"
                           << "'x' ist kein gültiger Integerwert.";
    QTest::newRow("digit") << "JPEG-Fehler #42"
                           << "JPEG-Fehler #42.";
    QTest::newRow("umlaut") << "Größe"
                            << "Größe.";
    QTest::newRow("full stop") << "Fertig."
                               << "Fertig.";
    QTest::newRow("exclamation") << "Achtung!"
                                 << "Achtung!";
    QTest::newRow("closing bracket") << "Port (COM3)"
                                     << "Port (COM3)";
    QTest::newRow("blank") << "Ende "
                           << "Ende ";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestControls::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(platform::ErrorBoxText(message), text);
}

void TestControls::errorBoxOncePerFailure_data()
{
    QTest::addColumn<bool>("fromTimer");    // else from a guarded step
    QTest::addColumn<QString>("uncreated"); // the picture that can't be created; empty: a write error
    QTest::addColumn<QString>("text");
    QTest::newRow("write error in a step") << false << QString() << "Stream-Write-Fehler.";
    QTest::newRow("picture not created, every tick") << true << "Kamera_5000.jpg"
                                                     << "Datei Kamera_5000.jpg kann nicht erstellt werden.";
}

void TestControls::errorBoxOncePerFailure()
{
    // The real box, offscreen. A timer goes on beneath it, meets the same
    // failure again (no second box) and finally presses OK. The failure
    // comes first from a guarded step, or from the timer itself, as a live
    // scan meets it on every tick.
    QFETCH(bool, fromTimer);
    QFETCH(QString, uncreated);
    QFETCH(QString, text);
    const auto fail = [&] {
        if (uncreated.isEmpty())
            throw platform::EWriteError();
        throw platform::EFCreateError(uncreated.toStdString());
    };
    QObject owner;
    auto *timer = new platform::TTimer(&owner, 2, true);
    int ticksUnderBox = 0, mostBoxes = 0;
    QString shown, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    timer->SetOnTimer([&] {
        const QList<QMessageBox *> boxes = openBoxes();
        mostBoxes = std::max(mostBoxes, int(boxes.size()));
        if (boxes.size() > 1) {
            // A second box for the same failure: close them all, so that
            // the test ends and reports it.
            for (QMessageBox *box : boxes)
                box->button(QMessageBox::Ok)->click();
            timer->SetEnabled(false);
            return;
        }
        if (boxes.isEmpty()) {
            if (fromTimer)
                fail();
            return;
        }
        if (++ticksUnderBox < 5)
            fail(); // the same failure again
        QMessageBox *box = boxes.front();
        shown = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
        timer->SetEnabled(false);
    });
    if (!fromTimer)
        platform::Guard(fail);
    QTRY_VERIFY(!timer->Enabled());

    QCOMPARE(shown, text);
    QCOMPARE(caption, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    QCOMPARE(caption, QStringLiteral("test_controls"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(ticksUnderBox, 5);
    QCOMPARE(mostBoxes, 1);
    QVERIFY(openBoxes().isEmpty());

    // Once the box is closed, the same failure raises a box again.
    int closed = 0;
    QTimer::singleShot(0, &owner, [&] {
        for (QMessageBox *box : openBoxes()) {
            box->button(QMessageBox::Ok)->click();
            ++closed;
        }
    });
    platform::Guard(fail);
    QCOMPARE(closed, 1);
}

void TestControls::showErrorLaterWaitsForTheHandler()
{
    QStringList shown;
    platform::SetErrorPresenter([&](const QString &text, const QString &) { shown << text; });
    bool stepFinished = false;
    platform::Guard([&] {
        platform::ShowErrorLater(QStringLiteral("JPEG-Fehler #7"));
        QVERIFY(shown.isEmpty());
        stepFinished = true;
    });
    QVERIFY(stepFinished);
    QVERIFY(shown.isEmpty());
    QTRY_COMPARE(shown, QStringList{QStringLiteral("JPEG-Fehler #7.")});
}

void TestControls::boxOpensAtTopLevelAndTimersRunBeneath_data()
{
    // Where the failure falls due, inside a handler that then pauses.
    QTest::addColumn<QString>("source");
    QTest::newRow("shown later, then a pause") << "later";
    QTest::newRow("nested guarded handler throws") << "nested";
    QTest::newRow("guarded call run inside the pause") << "in pause";
    QTest::newRow("timer handler, then a pause") << "timer";
}

void TestControls::boxOpensAtTopLevelAndTimersRunBeneath()
{
    // The box blocks as the real one does: it runs an event loop while it
    // is open. It must open only once the handler, its pause included, has
    // ended; beneath it a timer runs, pausing in its handler and meeting
    // failures of the same kind, which add their texts to the open box.
    QFETCH(QString, source);
    QObject owner;
    bool handlerEnded = false;
    int boxes = 0, ticksBeneath = 0;
    bool openedInPause = true, openedInHandler = true;
    QStringList openWhileBeneath;
    auto *beneath = new platform::TTimer(&owner, 5, false);
    beneath->SetOnTimer([&] {
        ++ticksBeneath;
        platform::BlockingWait(10);
        platform::ShowErrorLater(QStringLiteral("JPEG-Fehler #%1").arg(ticksBeneath), platform::ErrorKind::Jpeg);
    });
    platform::SetErrorPresenter([&](const QString &, const QString &) {
        ++boxes;
        openedInPause = platform::InBlockingWait();
        openedInHandler = !handlerEnded;
        beneath->SetEnabled(true);
        QVERIFY(QTest::qWaitFor([&ticksBeneath] { return ticksBeneath >= 20; }, 60000));
        beneath->SetEnabled(false);
        // The last tick's message, given to the box once the loop has it.
        QCoreApplication::processEvents();
        openWhileBeneath = platform::OpenErrorBoxes();
    });

    QCheckBox box;
    platform::OnChange(&box, &owner, [] { throw platform::EKindMessage(platform::ErrorKind::Jpeg, "JPEG-Fehler #0"); });
    const auto handler = [&] {
        if (source == "later" || source == "timer")
            platform::ShowErrorLater(QStringLiteral("JPEG-Fehler #0"), platform::ErrorKind::Jpeg);
        else if (source == "nested")
            box.setChecked(true);
        else if (source == "in pause")
            QTimer::singleShot(0, &owner, [] {
                platform::Guard([] { throw platform::EKindMessage(platform::ErrorKind::Jpeg, "JPEG-Fehler #0"); });
            });
        platform::BlockingWait(50);
        handlerEnded = true;
    };
    if (source == "timer") {
        auto *timer = new platform::TTimer(&owner, 5, true);
        timer->SetOnTimer([&handler, timer] {
            timer->SetEnabled(false);
            handler();
        });
    } else {
        platform::Guard(handler);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes, 1, 5000);
    QTRY_VERIFY(!openWhileBeneath.isEmpty());
    QVERIFY(handlerEnded);
    QVERIFY(!openedInHandler);
    QVERIFY(!openedInPause);
    QVERIFY2(ticksBeneath >= 5, qPrintable(QString::number(ticksBeneath)));
    QCOMPARE(boxes, 1);
    // The first ten in the order they came, then how many followed.
    QStringList lines;
    for (int k = 0; k <= std::min(ticksBeneath, 9); ++k)
        lines << QStringLiteral("JPEG-Fehler #%1.").arg(k);
    if (ticksBeneath > 9)
        lines << QStringLiteral("… und %1 weitere").arg(ticksBeneath - 9);
    QCOMPARE(openWhileBeneath, QStringList{lines.join('\n')});
    // Whatever was queued meanwhile has run: no second box.
    QCoreApplication::processEvents();
    QCOMPARE(boxes, 1);
    QVERIFY(platform::OpenErrorBoxes().isEmpty());
}

void TestControls::oneBoxPerKind_data()
{
    // Failures met one per tick by a timer beneath the first one's box.
    QTest::addColumn<QStringList>("failures"); // kind letter, then the text
    QTest::addColumn<QStringList>("open");     // the texts of the open boxes at the end
    const QString lost = QStringLiteral("PVerbindung zu COM3 (/dev/pts/%1) unterbrochen");
    const QString lostText = QStringLiteral("Verbindung zu COM3 (/dev/pts/%1) unterbrochen.");
    const QString uncreated = QStringLiteral("CKamera_%1.jpg");
    const QString uncreatedText = QStringLiteral("Datei Kamera_%1.jpg kann nicht erstellt werden.");
    QStringList twelve, twelveShown, elevenAndRepeats;
    for (int k = 1; k <= 12; ++k)
        twelve << uncreated.arg(k);
    for (int k = 1; k <= 10; ++k)
        twelveShown << uncreatedText.arg(k);
    elevenAndRepeats = twelve.mid(0, 11) + QStringList{uncreated.arg(11), uncreated.arg(3), uncreated.arg(11)};
    QTest::newRow("lost port, new terminal names")
        << QStringList{lost.arg(1), lost.arg(2), lost.arg(3), lost.arg(4)}
        << QStringList{QStringList{lostText.arg(1), lostText.arg(2), lostText.arg(3), lostText.arg(4)}.join('\n')};
    QTest::newRow("JPEG errors, one repeated")
        << QStringList{"JJPEG-Fehler #20", "JJPEG-Fehler #21", "JJPEG-Fehler #20"}
        << QStringList{"JPEG-Fehler #20.\nJPEG-Fehler #21."};
    QTest::newRow("write failure, thrown and told")
        << QStringList{"W", "LStream-Write-Fehler", "W"} << QStringList{"Stream-Write-Fehler."};
    QTest::newRow("pictures that can't be created, in their order")
        << QStringList{uncreated.arg(120), uncreated.arg(100)}
        << QStringList{uncreatedText.arg(120) + '\n' + uncreatedText.arg(100)};
    QTest::newRow("twelve: ten, and how many more")
        << twelve << QStringList{twelveShown.join('\n') + QStringLiteral("\n… und 2 weitere")};
    // A repeat of a shown message, or of the latest one counted, counts
    // nothing.
    QTest::newRow("eleven, and repeats") << elevenAndRepeats
                                         << QStringList{twelveShown.join('\n') + QStringLiteral("\n… und 1 weitere")};
    QTest::newRow("two kinds") << QStringList{lost.arg(1), "W", lost.arg(2), "W"}
                               << QStringList{lostText.arg(1) + '\n' + lostText.arg(2), "Stream-Write-Fehler."};
    QTest::newRow("other messages, each its own") << QStringList{"Ma", "Mb", "Ma"} << QStringList{"a.", "b."};
}

void TestControls::oneBoxPerKind()
{
    // The real boxes, offscreen. The first failure opens a box; the timer
    // beneath it meets the others, then reads the open boxes and presses
    // OK on all of them.
    QFETCH(QStringList, failures);
    QFETCH(QStringList, open);
    const auto fail = [](const QString &failure) {
        const QString text = failure.mid(1);
        switch (failure[0].toLatin1()) {
        case 'P': throw platform::EKindMessage(platform::ErrorKind::PortLost, text.toStdString());
        case 'J': platform::ShowErrorLater(text, platform::ErrorKind::Jpeg); return;
        case 'W': throw platform::EWriteError();
        case 'L': platform::ShowErrorLater(text); return;
        case 'C': throw platform::EFCreateError(text.toStdString());
        default: throw platform::EMessage(text.toStdString());
        }
    };
    QObject owner;
    auto *timer = new platform::TTimer(&owner, 2, true);
    qsizetype next = 1;
    int quietTicks = 0;
    QStringList shown;
    timer->SetOnTimer([&] {
        if (openBoxes().isEmpty())
            return;
        if (next < failures.size()) {
            fail(failures[next++]);
            return;
        }
        if (++quietTicks < 5)
            return;
        timer->SetEnabled(false);
        for (QMessageBox *box : openBoxes()) {
            shown << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    platform::Guard([&] { fail(failures[0]); });
    QTRY_VERIFY(!timer->Enabled());
    QTRY_VERIFY(openBoxes().isEmpty());
    std::sort(shown.begin(), shown.end());
    std::sort(open.begin(), open.end());
    QCOMPARE(shown, open);
    QVERIFY(platform::OpenErrorBoxes().isEmpty());
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
