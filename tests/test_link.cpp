// The link window on a pseudo-terminal: connect, poll, send, disconnect,
// the capture file and the received-data area.

#include "link/PortEntries.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"

#include "FakeTime.h"
#include "TestFiles.h"
#include "LinkSteps.h"
#include "pty_fixture.h"

#include <QSerialPort>
#include <QtTest>

// Drives the link window by its buttons against a pseudo-terminal whose other end the test holds,
// and compares what arrives on the line, in the capture file and in the two text areas. The hooks
// for messages and time are set once; each case then gets its own windows, terminal and directory,
// and is disconnected before they are torn down. Polls are started by moving the fake clock or by
// calling Timer1Timer() directly. The tests share m_now, the time that also gives the capture
// files their names, so they move it on when a new name is wanted.
class TestLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portDialog();
    void commandWhileDisconnectedConnectsFirst();
    void bytesOfValueZeroOnlyInCaptureFile();
    void connectTwiceDisconnectTwice();
    void connectFailuresLeaveNothing_data();
    void connectFailuresLeaveNothing();
    void pollTakesEverythingWaiting();
    void captureFileNeverOverwritten();
    void fieldsReadAtConnect();
    void areaShowsAppendedBytes();
    void areaShowsNewestPartOfLongText_data();
    void areaShowsNewestPartOfLongText();
    void userEditsBecomeBytes_data();
    void userEditsBecomeBytes();

private:
    QTemporaryDir m_cwd;
    QString m_oldCwd;
    QStringList m_messages;
    // Handed to faketime::Use() once and then changed in place. The tests count on a changed value
    // being the current time from then on.
    std::uint32_t m_now = 5000;
    // The same objects as the global Form2 and Form3, owned here and deleted in cleanup().
    TForm2 *m_form2 = nullptr;
    TForm3 *m_form3 = nullptr;
    platform::TTimer *m_live = nullptr;
    std::unique_ptr<PtyLine> m_pty;
};

void TestLink::initTestCase()
{
    // No serial devices of the machine in the messages: only the test's own.
    SetDeviceList([] { return QList<SerialDevice>{}; });
    // Messages are collected so that tests can compare the whole list, and an empty list shows
    // that nothing was reported. The second text is ignored.
    platform::SetErrorPresenter([this](const QString &text, const QString &) { m_messages << text; });
    faketime::Use(m_now);
    m_oldCwd = QDir::currentPath();
}

void TestLink::init()
{
    QVERIFY(m_cwd.isValid());
    // A fresh directory for each case, so capture files can be counted.
    const QString dir = m_cwd.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "_"
                                       + QString::number(m_now));
    // The rows of a data-driven test share the function's name, so the time in the directory name
    // keeps them apart. In a full run the first is portDialog_5000 and the next case ends in
    // _6000.
    QDir().mkpath(dir);
    // The capture files are looked up by bare name, so the current directory decides which ones a
    // case sees.
    QDir::setCurrent(dir);
    m_messages.clear();
    // Port 3 matches the "3" that a new Form3 has in its port field, so a connect without further
    // settings reaches this terminal.
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
    m_form3 = Form3 = new TForm3;
    m_form2 = Form2 = new TForm2;
    // The test keeps this timer itself to see whether connecting and disconnecting switch it.
    m_live = new platform::TTimer(nullptr, 20, false);
    Form2->LiveTimer = m_live;
    // Form3 is asked at the time of the call, so what a test types into its fields counts for the
    // next connect.
    Form2->PortSettingsSource = [] { return Form3->Settings(); };
}

void TestLink::cleanup()
{
    // Disconnecting comes first, while the windows, the live timer and the terminal all still
    // exist. After a test that has already disconnected it does nothing.
    Form2->Button3->click();
    delete m_form2;
    delete m_form3;
    delete m_live;
    Form2 = nullptr;
    Form3 = nullptr;
    m_pty.reset();
    QDir::setCurrent(m_oldCwd);
    // Far more than the steps of one that tests add themselves, so the next case starts with a
    // time not used before.
    m_now += 1000;
}

void TestLink::portDialog()
{
    QCOMPARE(Form3->windowTitle(), QStringLiteral("COM"));
    QCOMPARE(Form3->Edit1->text(), QStringLiteral("3"));
    QCOMPARE(Form3->Edit2->text(), QStringLiteral("9600"));
    QCOMPARE(Form3->Edit3->text(), QStringLiteral("8"));
    QCOMPARE(Form3->Button1->text(), QStringLiteral("OK"));
    Form3->show();
    Form3->Edit1->setText("x"); // accepted as it is
    Form3->Button1->click();
    QVERIFY(!Form3->isVisible());
    QCOMPARE(Form3->Edit1->text(), QStringLiteral("x"));
    QVERIFY(m_messages.isEmpty());

    QCOMPARE(Form2->windowTitle(), QStringLiteral("Datenfenster"));
    // The sent lines on the left, the received data beside them, both whole
    // in the window.
    Form2->show();
    QVERIFY(Form2->Memo3->isVisible() && Form2->Memo1->isVisible());
    // right() is the last column inside the rectangle, so the strict comparison means that the two
    // areas don't share a single column.
    QVERIFY(Form2->Memo3->geometry().right() < Form2->Memo1->geometry().left());
    QVERIFY(Form2->rect().contains(Form2->Memo1->geometry()));
    Form2->hide();
    QCOMPARE(Form2->Timer1->Interval(), 20u);
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!Form2->CheckBox1->isChecked());
}

void TestLink::commandWhileDisconnectedConnectsFirst()
{
    // The send-a-command sequence, with the dialog never opened.
    Form2->Edit1->setText("AT");
    Form2->Button1->click();
    Form2->Button5->click();
    QVERIFY(m_messages.isEmpty());
    QVERIFY(Form2->CheckBox1->isChecked());
    QVERIFY(Form2->Timer1->Enabled());
    QVERIFY(m_live->Enabled());
    QCOMPARE(quint32(ComHandle()->baudRate()), 9600u);
    // Four bytes are asked for where three are expected, so a line feed sent after the carriage
    // return would show. The second command is checked the same way, with 11 asked for and 10
    // expected.
    QCOMPARE(m_pty->Receive(4, 200), QByteArray("\x41\x54\x0D"));
    QCOMPARE(Form2->Memo3->toPlainText(), QStringLiteral("AT"));

    Form2->Edit1->setText("ATD 01234");
    Form2->Button1->click(); // already connected: nothing
    Form2->Button5->click();
    QCOMPARE(m_pty->Receive(11, 200), QByteArray("ATD 01234\r"));
    QCOMPARE(Form2->Memo3->toPlainText(), QStringLiteral("AT\nATD 01234"));

    const QString name = QStringLiteral("Mitschnitt_COM_%1.txt").arg(m_now);
    QCOMPARE(Form2->Capture().FileName(), name);
    QCOMPARE(CaptureFiles(), QStringList{name});

    // The device answers; after one poll the capture file on disk holds it.
    m_pty->Send("OK\r\n");
    // 20 is the interval of Timer1, so this step makes one poll due.
    platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(Form2->Memo1->Text(), QByteArray("OK\r\n"));
    // Read while the capture is still open, so the poll itself must have brought the bytes to
    // disk, not the later closing.
    QCOMPARE(FileBytes(name), QByteArray("OK\r\n"));

    // Disconnect closes port and file; the area keeps its text.
    Form2->Button3->click();
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Capture().IsOpen());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!m_live->Enabled());
    QVERIFY(!Form2->CheckBox1->isChecked());
    QCOMPARE(Form2->Memo1->Text(), QByteArray("OK\r\n"));
    QCOMPARE(Form2->Memo3->toPlainText(), QStringLiteral("AT\nATD 01234"));

    // Sending while disconnected does nothing.
    Form2->Button5->click();
    QCOMPARE(Form2->Memo3->toPlainText(), QStringLiteral("AT\nATD 01234"));
    QVERIFY(m_messages.isEmpty());
}

void TestLink::bytesOfValueZeroOnlyInCaptureFile()
{
    // A byte of value 0 is dropped from the received text, and nothing else
    // of its chunk; the capture file keeps every byte.
    ConnectLink();
    // The length has to be given: without it the text would end at the zero byte. This chunk has
    // the zero in the middle and the third has it at the start, so both places are covered.
    m_pty->Send(QByteArray("AB\0CD", 5));
    Form2->Timer1Timer();
    m_pty->Send("EF");
    Form2->Timer1Timer();
    m_pty->Send(QByteArray("\0GH", 3));
    Form2->Timer1Timer();
    QCOMPARE(Form2->Memo1->Text(), QByteArray("ABCDEFGH"));
    QCOMPARE(FileBytes(Form2->Capture().FileName()), QByteArray("AB\0CDEF\0GH", 10));
}

void TestLink::connectTwiceDisconnectTwice()
{
    ConnectLink();
    // With the time moved on, a second connection would leave a file with another name. The count
    // of one shows that the click made none.
    ++m_now;
    Form2->Button1->click();
    QCOMPARE(CaptureFiles().size(), 1);
    m_pty->Send("xyz");
    Form2->Timer1Timer();

    Form2->Button3->click();
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Capture().IsOpen());
    // A second disconnect does nothing: the live timer switched on since
    // stays on.
    m_live->SetEnabled(true);
    Form2->Button3->click();
    QVERIFY(m_live->Enabled());
    // value(0) gives an empty name when there is no file, so the comparison fails instead of the
    // test crashing.
    QCOMPARE(FileBytes(CaptureFiles().value(0)), QByteArray("xyz"));

    // The next connection has its own file.
    ++m_now;
    ConnectLink();
    QCOMPARE(CaptureFiles().size(), 2);
    QVERIFY(m_messages.isEmpty());
}

void TestLink::connectFailuresLeaveNothing_data()
{
    QTest::addColumn<int>("field"); // 1 port, 2 rate, 3 data bits
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // %1: the missing device, %2: the ports folder

    QTest::newRow("port not a number") << 1 << "x"
                                       << "'x' ist kein gültiger Integerwert.";
    // These are two letters O, not zeros, so the text looks like a rate but is no number.
    QTest::newRow("rate not a number") << 2 << "96OO"
                                       << "'96OO' ist kein gültiger Integerwert.";
    QTest::newRow("data bits empty") << 3 << ""
                                     << "'' ist kein gültiger Integerwert.";
    // 0 and 20 are the first values outside the permitted range 1 to 19, one at each end.
    QTest::newRow("port 0") << 1 << "0"
                            << "COM0 gibt es nicht: erlaubt sind die Ports 1 bis 19.";
    QTest::newRow("port 20") << 1 << "20"
                             << "COM20 gibt es nicht: erlaubt sind die Ports 1 bis 19.";
    QTest::newRow("missing device") << 1 << "4"
                                    << "COM4 (%1) kann nicht geöffnet werden: das Gerät ist nicht vorhanden "
                                       "(Zuordnung COM4 in %2)";
    // Without an entry COM5 is /dev/ttyS4; the folder where one would go is named.
    QTest::newRow("no entry") << 1 << "5"
                              << "COM5 (/dev/ttyS4) kann nicht geöffnet werden: das Gerät ist nicht vorhanden "
                                 "(keine Zuordnung COM5 in %2)";
}

void TestLink::connectFailuresLeaveNothing()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const QString missing = m_pty->Folder() + "/ttyACM0";
    // Mapped in every row, but used only by the row that sets the port to 4. No device is created
    // at this path.
    m_pty->MapPort(4, missing);
    QLineEdit *edits[] = {Form3->Edit1, Form3->Edit2, Form3->Edit3};
    edits[field - 1]->setText(text);

    Form2->Button1->click();
    // Where the device exists, the expected message can't come, so the row is skipped before
    // anything is compared.
    if (message.contains("/dev/ttyS4") && QFileInfo::exists("/dev/ttyS4"))
        QSKIP("this machine has a /dev/ttyS4");
    // Replaced by marker and not with arg(), which fills the lowest number present: in the row
    // that has only %2 it would put the device path where the folder belongs.
    message.replace("%1", missing).replace("%2", m_pty->Folder());
    QCOMPARE(m_messages, QStringList{message});
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Capture().IsOpen());
    // A failed attempt must not leave even an empty capture file behind.
    QCOMPARE(CaptureFiles(), QStringList());

    // Mended, the next attempt connects.
    edits[field - 1]->setText(field == 1 ? "3" : field == 2 ? "9600" : "8");
    ConnectLink();
    QCOMPARE(CaptureFiles().size(), 1);
}

void TestLink::pollTakesEverythingWaiting()
{
    ConnectLink();
    QByteArray sent;
    // Runs through A to Z again and again, so a lost or misplaced piece shows up in the comparison
    // as well as a wrong length.
    for (int i = 0; i < 500; ++i)
        sent += char('A' + i % 26);
    m_pty->Send(sent);
    int polls = 0;
    connect(Form2->Timer1, &platform::TTimer::fired, this, [&polls] { ++polls; });
    // One interval only: all 500 bytes have to arrive in a single poll, not spread over several.
    platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(polls, 1);
    QCOMPARE(Form2->Memo1->Text(), sent);
    QCOMPARE(FileBytes(Form2->Capture().FileName()), sent);
}

void TestLink::captureFileNeverOverwritten()
{
    // Both the current time and the next are taken, so one step forward is not enough. At 12000,
    // the names with 12000 and 12001 exist and the capture must become 12002.
    for (std::uint32_t stamp : {m_now, m_now + 1}) {
        QFile old(QStringLiteral("Mitschnitt_COM_%1.txt").arg(stamp));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("alt");
    }
    ConnectLink();
    QCOMPARE(Form2->Capture().FileName(), QStringLiteral("Mitschnitt_COM_%1.txt").arg(m_now + 2));
    m_pty->Send("neu");
    Form2->Timer1Timer();
    QCOMPARE(FileBytes(QStringLiteral("Mitschnitt_COM_%1.txt").arg(m_now)), QByteArray("alt"));
    QCOMPARE(FileBytes(QStringLiteral("Mitschnitt_COM_%1.txt").arg(m_now + 1)), QByteArray("alt"));
    QCOMPARE(FileBytes(Form2->Capture().FileName()), QByteArray("neu"));
}

void TestLink::fieldsReadAtConnect()
{
    // The $ marks a hexadecimal number: 1C200 is 65536 + 49152 + 512 = 115200.
    Form3->Edit2->setText("$1C200"); // 115200, hexadecimal
    ConnectLink();
    QCOMPARE(quint32(ComHandle()->baudRate()), 115200u);
    Form3->Edit2->setText("921600"); // while connected: no effect now
    QCOMPARE(quint32(ComHandle()->baudRate()), 115200u);
    Form2->Button3->click();
    ConnectLink();
    QCOMPARE(quint32(ComHandle()->baudRate()), 921600u);
}

void TestLink::areaShowsAppendedBytes()
{
    TReceivedMemo *memo = Form2->Memo1;
    // The expected display comes from a plain editor given the whole text at once, so growing by
    // chunks must end in the same line breaks as Qt's own reading.
    const auto display = [](const QByteArray &bytes) {
        QPlainTextEdit reference;
        reference.setPlainText(QString::fromLatin1(bytes));
        return reference.toPlainText();
    };
    // Hidden: the bytes grow, the display catches up when shown.
    memo->Append("CAM_B\r");
    Form2->show();
    QCOMPARE(memo->toPlainText(), display("CAM_B\r"));
    // Shown: CR and LF in separate chunks are still one line break.
    const QList<QByteArray> chunks = {"\n", "\xE4\xFF", "x\r", "\r", "\n\n", "CAM_E"};
    QByteArray all = "CAM_B\r";
    for (const QByteArray &chunk : chunks) {
        memo->Append(chunk);
        all += chunk;
        QCOMPARE(memo->Text(), all);
        QCOMPARE(memo->toPlainText(), display(all));
    }
    // CAM_B takes positions 0 to 4 and the single line break 5, so the byte E4 stands at 6.
    QCOMPARE(memo->toPlainText().at(6), QChar(0xE4));
    memo->Clear();
    QVERIFY(memo->Text().isEmpty());
    QVERIFY(memo->toPlainText().isEmpty());
}

void TestLink::areaShowsNewestPartOfLongText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("lineStart"); // the display starts at a line start

    QByteArray lines;
    while (lines.size() < 300000)
        lines += "FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DB 00 43 00 \r\n";
    QTest::newRow("lines of hex text") << lines << true;
    QByteArray endless(200000, 'x');
    for (qsizetype i = 0; i < endless.size(); ++i)
        endless[i] = char(0x20 + (i * 7) % 90);
    QTest::newRow("one endless line") << endless << false;
    QByteArray lone = endless;
    for (qsizetype i = 700; i < lone.size(); i += 9000)
        lone[i] = '\r'; // a CR without LF breaks no line
    QTest::newRow("long lines with lone CRs") << lone << false;
}

void TestLink::areaShowsNewestPartOfLongText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, lineStart);
    TReceivedMemo *memo = Form2->Memo1;
    const auto display = [](QByteArrayView bytes) {
        QPlainTextEdit reference;
        reference.setPlainText(QString::fromLatin1(bytes));
        return reference.toPlainText();
    };
    // Checks that the display is exactly the tail of the text from ShownFrom() on, within both
    // limits, and that something was really left out.
    const auto checkBounded = [&] {
        const qsizetype from = memo->ShownFrom();
        const QByteArray shown = memo->Text().mid(from);
        QVERIFY(shown.size() <= TReceivedMemo::ShownLimit);
        // The length of the last line: for "ab\ncd" it is 5 - (2 + 1) = 2. Without a LF,
        // lastIndexOf() gives -1 and the whole tail counts as one line.
        QVERIFY(shown.size() - (shown.lastIndexOf('\n') + 1) <= TReceivedMemo::LineLimit);
        QVERIFY(from > 0);
        // Stands after the check that from is above 0, so from - 1 is a valid index.
        if (lineStart)
            QCOMPARE(memo->Text().at(from - 1), '\n');
        QCOMPARE(memo->toPlainText(), display(shown));
    };

    // Shown while it arrives, a poll's worth at a time: the text stays
    // whole, the display holds its newest part.
    Form2->show();
    // Pieces of 84 bytes against hex lines of 77 make the cuts fall at changing places within a
    // line. The last piece may be shorter, as mid() stops at the end.
    for (qsizetype at = 0; at < text.size(); at += 28 * 3)
        memo->Append(text.mid(at, 28 * 3));
    QCOMPARE(memo->Text(), text);
    checkBounded();

    // Typing goes to the byte under the cursor, counted from where the
    // display starts.
    QTextCursor c = memo->textCursor();
    c.setPosition(5);
    memo->setTextCursor(c);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("#"));
    QApplication::sendEvent(memo, &press);
    // Asked after the key, when the new character itself stands at display position 5.
    const qsizetype at = memo->ByteOffset(5);
    QCOMPARE(memo->Text().at(at), '#');
    QCOMPARE(memo->Text().size(), text.size() + 1);
    // Without the one new byte the text is the old one again, so the edit touched neither the part
    // out of view nor the rest of the display.
    QCOMPARE(memo->Text().left(at) + memo->Text().mid(at + 1), text);

    // Set as a whole while hidden, and shown later: the same bound.
    Form2->hide();
    memo->SetText(text);
    Form2->show();
    QCOMPARE(memo->Text(), text);
    checkBounded();

    // Emptied while hidden (a picture took the text) and a little more
    // received: shown again, the display holds all of the new bytes.
    Form2->hide();
    memo->Clear();
    const QByteArray little = text.left(1500); // within both limits
    memo->Append(little);
    Form2->show();
    // The start from the long text must not outlive Clear(), or the new bytes would be cut off or
    // hidden.
    QCOMPARE(memo->ShownFrom(), qsizetype(0));
    QCOMPARE(memo->toPlainText(), display(little));
}

void TestLink::userEditsBecomeBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    // A CR LF is one position on display but two bytes. In "1\r\n2\r\n3" position 4 is therefore
    // byte 6, just before the 3.
    QTest::addColumn<int>("cursor");   // display position, -1: the end
    QTest::addColumn<QString>("keys"); // \b Backspace, \x7f Delete, \n Enter
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("typing at the end") << QByteArray("CAM_") << -1 << "E" << QByteArray("CAM_E");
    // One byte E4, the Latin-1 code, and not the two bytes that UTF-8 would use.
    QTest::newRow("umlaut as Latin-1") << QByteArray("") << -1 << "ä" << QByteArray("\xE4");
    QTest::newRow("enter gives CR LF") << QByteArray("ab") << 1 << "\n" << QByteArray("a\r\nb");
    QTest::newRow("backspace takes CR LF") << QByteArray("a\r\nb") << 2 << "\b" << QByteArray("ab");
    QTest::newRow("delete takes CR LF") << QByteArray("a\r\nb") << 1 << "\x7f" << QByteArray("ab");
    QTest::newRow("after CR LF lines") << QByteArray("1\r\n2\r\n3") << 4 << "x" << QByteArray("1\r\n2\r\nx3");
    QTest::newRow("LF typed after lone CR") << QByteArray("a\rb") << 2 << "\n" << QByteArray("a\r\r\nb");
    // Taking out the x brings CR and LF together, so two line breaks on display become one. The
    // next row types a z to show that the cursor then stands behind the joined pair.
    QTest::newRow("joining CR and LF") << QByteArray("a\rx\nb") << 3 << "\b" << QByteArray("a\r\nb");
    QTest::newRow("then typing behind") << QByteArray("a\rx\nb") << 3 << "\bz" << QByteArray("a\r\nzb");
    // toPlainText() gives the character A0 as an ordinary space, so this row fails if the bytes
    // are rebuilt from the display.
    QTest::newRow("high bytes survive") << QByteArray("\xA0\x85\x01") << -1 << "!" << QByteArray("\xA0\x85\x01!");
}

void TestLink::userEditsBecomeBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QByteArray, after);
    TReceivedMemo *memo = Form2->Memo1;
    Form2->show();
    memo->SetText(before);
    QTextCursor c = memo->textCursor();
    // characterCount() includes the closing paragraph mark, so the last cursor position is one
    // less: 0 in an empty text, 4 after CAM_.
    c.setPosition(cursor < 0 ? memo->document()->characterCount() - 1 : cursor);
    memo->setTextCursor(c);
    for (const QChar key : keys) {
        if (key == '\b')
            QTest::keyClick(memo, Qt::Key_Backspace);
        else if (key == QChar(0x7f))
            QTest::keyClick(memo, Qt::Key_Delete);
        else if (key == '\n')
            QTest::keyClick(memo, Qt::Key_Return);
        else {
            // The event carries the character as its text, so a letter such as ä is typed the same
            // way as x.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QApplication::sendEvent(memo, &press);
        }
    }
    QCOMPARE(memo->Text(), after);
    QPlainTextEdit reference;
    // After the edit the display must also match a fresh editor given the resulting bytes, so
    // bytes and display can't drift apart unnoticed.
    reference.setPlainText(QString::fromLatin1(after));
    QCOMPARE(memo->toPlainText(), reference.toPlainText());
}

QTEST_MAIN(TestLink)
#include "test_link.moc"
