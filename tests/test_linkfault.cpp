// Faults of the line with the whole program's windows on a pseudo-terminal:
// the device going away in the middle of a picture and coming back, a port
// that another program holds, and the list of sent lines over a long run.
// Ticks run on a fake clock; the polls are called one by one.

#include "app/Forms.h"
#include "app/StatusLine.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "pty_fixture.h"
#include "TestFiles.h"

#include <QApplication>
#include <QSerialPort>
#include "WindowFixture.h"
#include <QtTest>

namespace {

QString lostMessage(const QString &device)
{
    return QStringLiteral(
               "Verbindung zu COM3 (%1) unterbrochen: das Gerät ist nicht mehr vorhanden; es wird neu "
               "verbunden, sobald das Gerät wieder da ist.")
        .arg(device);
}

} // namespace

class TestLinkFault : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deviceVanishesAndReturns_data();
    void deviceVanishesAndReturns();
    void disconnectWhileWaitingStopsReopening();
    void busyPortLeavesLinkDisconnected();
    void sentLinesStayBounded();

private:
    void poll()
    {
        platform::Guard([] { Form2->Timer1Timer(); });
    }
    QString status() const;

    std::unique_ptr<PtyLine> m_pty;
    WindowFixture m_windows{10000};
};

void TestLinkFault::init()
{
    QVERIFY(m_windows.Init());
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
}

void TestLinkFault::cleanup()
{
    m_windows.Cleanup();
    m_pty.reset();
}

QString TestLinkFault::status() const
{
    auto *line = Form1->findChild<StatusLine *>();
    line->Refresh();
    return line->Text().section(QStringLiteral(" | "), 0, 0);
}

void TestLinkFault::deviceVanishesAndReturns_data()
{
    QTest::addColumn<bool>("samePath");
    QTest::newRow("back under a new path") << false;
    QTest::newRow("back under the same path") << true;
}

void TestLinkFault::deviceVanishesAndReturns()
{
    QFETCH(bool, samePath);
    ConnectLink();
    const QString name = Form2->Capture().FileName();
    const QString oldDevice = m_pty->SlavePath();
    QCOMPARE(status(), QStringLiteral("COM3 (%1) verbunden").arg(oldDevice));

    // Half a picture arrives, then the device goes.
    QByteArray first = "CAM_B\r\nFF D8 FF E0 00 10 4A 46 49 46 ";
    first += QByteArray("\x00\x01\xFE", 3); // raw bytes reach the capture file too
    const QByteArray rest = "00 01 01 00 FF D9 \r\nCAM_E";
    m_pty->Send(first);
    poll();
    m_pty->Vanish();
    // COM3 now leads nowhere, as the link of a pulled adapter does (the
    // terminal's number may go to another process meanwhile).
    m_pty->MapPort(3, m_pty->Folder() + "/ttyUSB0");
    const quint64 waits = ReadWaitCount();
    poll();

    // Told once, with the port and its device; the link stays connected.
    QCOMPARE(m_windows.messages, QStringList{lostMessage(oldDevice)});
    QVERIFY(Form2->CheckBox1->isChecked());
    QVERIFY(Form2->DeviceMissing());
    QVERIFY(Form2->Timer1->Enabled());
    QVERIFY(Form1->Timer1->Enabled());
    QVERIFY(!ComHandle());
    QVERIFY(Form2->Capture().IsOpen());
    QCOMPARE(status(), QStringLiteral("COM3 (%1) unterbrochen – warte auf das Gerät").arg(oldDevice));

    // While the device is missing: polls come back at once, attempts to
    // open the port again are silent, at most one a second.
    for (int i = 0; i < 50; ++i) {
        m_windows.tick += 20;
        poll();
    }
    // A few waits at most (bytes late from the terminal, then the hang-up);
    // a read that spun would count thousands.
    QVERIFY(ReadWaitCount() - waits <= 3);
    QCOMPARE(m_windows.messages.size(), 1);
    QVERIFY(Form2->DeviceMissing());

    // Lines sent meanwhile go nowhere: they are not listed as sent, and
    // told once (after the handler), not once a line.
    const QString listed = Form2->Memo3->toPlainText();
    for (const QString &line : {QStringLiteral("BILDE"), QStringLiteral("3")}) {
        Form2->Edit1->setText(line);
        Form2->Button5->click();
    }
    QTRY_COMPARE(m_windows.messages.size(), 2);
    QCOMPARE(m_windows.messages[1], QStringLiteral("Zeile „BILDE“ nicht gesendet: die Verbindung zu COM3 (%1) ist "
                                                   "unterbrochen, bis das Gerät wieder da ist.")
                                        .arg(oldDevice));
    QCOMPARE(Form2->Memo3->toPlainText(), listed);
    m_windows.messages.removeLast();

    // The device comes back; for a new path something else takes the
    // terminal number the device had.
    // (Other processes open terminals too: a few tries.)
    std::vector<int> blockers;
    bool back = m_pty->Return(3);
    for (int i = 0; back && !samePath && m_pty->SlavePath() == oldDevice && i < 5; ++i) {
        int fds[2] = {-1, -1};
        m_pty->Vanish();
        if (::openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) == 0)
            blockers.insert(blockers.end(), {fds[0], fds[1]});
        back = m_pty->Return(3);
    }
    for (int fd : blockers)
        ::close(fd);
    QVERIFY(back);
    if ((m_pty->SlavePath() == oldDevice) != samePath)
        QSKIP("other processes took terminal numbers meanwhile");
    m_windows.tick += 500;
    poll(); // within the second since the last attempt: not yet
    QVERIFY(Form2->DeviceMissing());
    m_windows.tick += 500;
    poll();
    QVERIFY(!Form2->DeviceMissing());
    QVERIFY(ComHandle() && ComHandle()->isOpen());
    QCOMPARE(status(), QStringLiteral("COM3 (%1) verbunden").arg(m_pty->SlavePath()));

    // The rest of the picture joins the first half, in the same file.
    m_pty->Send(rest);
    poll();
    // The area gets every byte but those of value 0.
    QCOMPARE(Form2->Memo1->Text(), QByteArray(first).replace('\0', QByteArray()) + rest);
    QCOMPARE(Form2->Capture().FileName(), name);
    QCOMPARE(CaptureFiles(), QStringList{name});
    QCOMPARE(FileBytes(name), first + rest);
    QCOMPARE(m_windows.messages.size(), 1);
    Form2->Edit1->setText(QStringLiteral("BILD"));
    Form2->Button5->click();
    QCOMPARE(m_pty->Receive(5, 200), QByteArray("BILD\r"));
    QVERIFY(Form2->Memo3->toPlainText().endsWith(QStringLiteral("BILD")));

    // Going away again is a new loss, told again.
    const QString device = m_pty->SlavePath();
    m_pty->Vanish();
    poll();
    QCOMPARE(m_windows.messages, QStringList({lostMessage(oldDevice), lostMessage(device)}));
}

void TestLinkFault::disconnectWhileWaitingStopsReopening()
{
    Form2->Button1->click();
    m_pty->Send("CAM_B\r\n");
    poll();
    const QString name = Form2->Capture().FileName();
    m_pty->Vanish();
    poll();
    QCOMPARE(m_windows.messages.size(), 1);

    Form2->Button3->click();
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!Form2->DeviceMissing());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!Form2->Capture().IsOpen());
    QCOMPARE(FileBytes(name), QByteArray("CAM_B\r\n"));
    QCOMPARE(status(), QStringLiteral("Nicht verbunden"));

    // The device is back, but nobody is waiting for it any more.
    QVERIFY(m_pty->Return(3));
    m_windows.tick += 5000;
    platform::TTimer::AdvanceFakeClock(5000);
    QVERIFY(!ComHandle());
    QCOMPARE(m_windows.messages.size(), 1);

    // A connect is a new connection with a file of its own.
    ++m_windows.tick;
    Form2->Button1->click();
    QVERIFY(ComHandle() && ComHandle()->isOpen());
    QCOMPARE(CaptureFiles().size(), 2);
}

void TestLinkFault::busyPortLeavesLinkDisconnected()
{
    QSerialPort other;
    other.setPortName(m_pty->SlavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));

    Form2->Button1->click();
    QCOMPARE(m_windows.messages,
             QStringList{QStringLiteral("COM3 (%1) kann nicht geöffnet werden: der Anschluss wird bereits "
                                        "von einem anderen Programm benutzt (Zuordnung COM3 in %2)")
                             .arg(m_pty->SlavePath(), m_pty->Folder())});
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Capture().IsOpen());
    QCOMPARE(CaptureFiles(), QStringList());

    // Given free, the port connects.
    other.close();
    ConnectLink();
    QCOMPARE(CaptureFiles().size(), 1);
}

void TestLinkFault::sentLinesStayBounded()
{
    Form2->Button1->click();
    const int sent = TForm2::SentLinesKept + 300;
    for (int i = 0; i < sent; ++i) {
        Form2->Edit1->setText(QStringLiteral("L%1").arg(i));
        Form2->Button5->click();
        if (i % 100 == 99)
            m_pty->Receive(1 << 20, 1); // the device takes the lines in
    }
    QCOMPARE(Form2->Memo3->blockCount(), TForm2::SentLinesKept);
    const QStringList lines = Form2->Memo3->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), TForm2::SentLinesKept);
    QCOMPARE(lines.first(), QStringLiteral("L%1").arg(sent - TForm2::SentLinesKept));
    QCOMPARE(lines.last(), QStringLiteral("L%1").arg(sent - 1));
}

QTEST_MAIN(TestLinkFault)
#include "test_linkfault.moc"
