// Which device a port number stands for: the entries of the ports folder
// made, replaced and removed, the devices present (pseudo-terminals stand
// in: the system does not list them), the window "Anschluss zuordnen"
// driven through its buttons, and the message of a port that does not open.

#include "app/Unit1.h"
#include "link/PortEntries.h"
#include "link/SerialAccess.h"
#include "platform/core/Errors.h"
#include "portassign/Unit4.h"
#include "portdialog/Unit3.h"

#include "WindowFixture.h"
#include "pty_fixture.h"

#include <QtTest>

#include <pty.h>
#include <unistd.h>

namespace {

// A further pseudo-terminal, for a second device.
struct ExtraTerminal {
    // If no terminal can be had, path stays empty and both descriptors stay -1; tests look at path
    // to tell. Both ends are held open for the object's life, since the device node disappears
    // once the master is closed.
    ExtraTerminal()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~ExtraTerminal()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    int master = -1;
    int slave = -1;
    QString path;
};

// What a test leaves out stays empty, as for a device that tells nothing of itself. The braces
// fill the fields by position, so the order here must match that of SerialDevice.
SerialDevice device(const QString &path, const QString &stable = QString(), const QString &maker = QString(),
                    const QString &product = QString(), const QString &serial = QString())
{
    return SerialDevice{path, stable, maker, product, serial};
}

// What the entry is: "link:<target>", "file", or "none".
QString entryState(const QString &path)
{
    // The link is asked for first because exists() follows links: one that leads nowhere would
    // otherwise read as "none", and the tests could not tell it from a removed entry.
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("link:") + info.symLinkTarget();
    return info.exists() ? QStringLiteral("file") : QStringLiteral("none");
}

} // namespace

// The windows are made once and shared by all tests, while the device list, the messages and the
// open port are reset around each test and each data row. A test that needs a ports folder sets it
// up itself, through PtyLine or the environment variable.
class TestPorts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void stableName();
    void devicesAndTheirPorts();
    void openFailureNamesUnassignedDevices_data();
    void openFailureNamesUnassignedDevices();
    void windowAssignsAndRemoves();
    void windowFollowsPlugging();
    void windowRefusesWhatIsNotOurs();
    void menuOpensWindow();

private:
    // Collects what the program would tell the user; an empty list after a click means the action
    // went through without complaint.
    QStringList m_messages;
    std::uint32_t m_tick = 1000;
    QList<SerialDevice> m_present; // what the replaced device list gives
};

void TestPorts::initTestCase()
{
    CreateFormsOnFakeTime(m_messages, m_tick);
}

void TestPorts::cleanupTestCase()
{
    DestroyForms();
    // The list set in init() holds a pointer to this object, so it is taken out before the object
    // goes.
    SetDeviceList({});
}

void TestPorts::init()
{
    m_messages.clear();
    m_present.clear();
    // The function reads m_present anew at each call, so a test plugs a device in or out just by
    // changing the member; whoever asks next gets the new list.
    SetDeviceList([this] { return m_present; });
}

// Qt Test runs this after a failed test too, so a window left open or a port still held does not
// reach the next one.
void TestPorts::cleanup()
{
    Form4->hide();
    CloseComPort();
}

void TestPorts::entries_data()
{
    QTest::addColumn<QString>("before");  // COM3 before: "none", "link" (to an old device), "file"
    QTest::addColumn<QString>("action");  // "assign" or "remove"
    QTest::addColumn<bool>("stable");     // the device has a stable name
    QTest::addColumn<QString>("after");   // COM3 after; %1: the device, %2: its stable name
    QTest::addColumn<QString>("message"); // empty: no error; %3: the ports folder

    QTest::newRow("assign: the stable name") << "none"
                                             << "assign" << true << "link:%2"
                                             << "";
    QTest::newRow("assign: no stable name, the device") << "none"
                                                        << "assign" << false << "link:%1"
                                                        << "";
    QTest::newRow("assign replaces an older link") << "link"
                                                   << "assign" << true << "link:%2"
                                                   << "";
    // The refusal must both give the message and leave the file in place; "after" is therefore
    // "file", not a link. With the folder /tmp/x/ports the expected text begins "/tmp/x/ports/COM3
    // ist keine Verknüpfung".
    QTest::newRow("assign leaves a file alone")
        << "file"
        << "assign" << true << "file"
        << "%3/COM3 ist keine Verknüpfung und wird nicht ersetzt; für eine neue Zuordnung von COM3 bitte "
           "selbst entfernen";
    QTest::newRow("remove a link") << "link"
                                   << "remove" << true << "none"
                                   << "";
    QTest::newRow("remove leaves a file alone") << "file"
                                                << "remove" << true << "file"
                                                << "%3/COM3 ist keine Verknüpfung und wird nicht entfernt";
    // Removing what is not there is an error with its own text, not a silent success.
    QTest::newRow("remove without entry") << "none"
                                          << "remove" << true << "none"
                                          << "COM3 hat keine Zuordnung in %3";
}

void TestPorts::entries()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(bool, stable);
    QFETCH(QString, after);
    QFETCH(QString, message);

    // The folder does not exist yet: assigning makes it.
    QTemporaryDir root;
    const QString folder = root.filePath("config/bravelko/ports");
    // Leads AssignPort() and RemovePortEntry() to the temporary folder, so that the user's own
    // assignments are not touched.
    qputenv("BRAVELKO_PORTS", folder.toLocal8Bit());
    const QString entry = folder + "/COM3";
    const QString dev = root.filePath("ttyUSB0");
    const QString byId = root.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // A plain empty file is enough to stand for the device, as only paths and links matter here.
    // The link beside it plays the stable name that leads to it.
    QFile(dev).open(QIODevice::WriteOnly);
    QFile::link(dev, byId);
    if (before != "none")
        QVERIFY(QDir().mkpath(folder));
    // The old target is never created, so the entry is a link leading nowhere, as after an adapter
    // came back under another name. Assigning has to replace such a link as well, although
    // exists() would deny it.
    if (before == "link")
        QVERIFY(QFile::link(root.filePath("ttyUSB7"), entry));
    if (before == "file")
        QVERIFY(QFile(entry).open(QIODevice::WriteOnly));
    // What else is in the folder stays as it is.
    QDir().mkpath(folder);
    // A neighbour link and an ordinary file, looked at again at the end to show that only COM3 is
    // touched.
    QFile::link(dev, folder + "/COM4");
    QFile(folder + "/notiz.txt").open(QIODevice::WriteOnly);

    QString got;
    // Without an exception the text stays empty, which equals the empty message of the rows that
    // succeed; one comparison below thus covers success and failure.
    try {
        const SerialDevice d = device(dev, stable ? byId : QString());
        if (action == "assign")
            AssignPort(3, d);
        else
            RemovePortEntry(3);
    } catch (const platform::EMessage &e) {
        got = QString::fromUtf8(e.what());
    }
    // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave the
    // variable to the tests that follow.
    qunsetenv("BRAVELKO_PORTS");
    QCOMPARE(got, QString(message).replace("%3", folder));
    QCOMPARE(entryState(entry), QString(after).replace("%1", dev).replace("%2", byId));
    // Resolves the whole chain: with a stable name COM3 leads to the by-id link and that to
    // ttyUSB0, without one straight to ttyUSB0. Either way it must end at the device.
    if (after.startsWith("link"))
        QCOMPARE(QFileInfo(entry).canonicalFilePath(), QFileInfo(dev).canonicalFilePath());
    QCOMPARE(entryState(folder + "/COM4"), "link:" + dev);
    QVERIFY(QFileInfo::exists(folder + "/notiz.txt"));
    // Nothing of the program's own is left behind.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot);
    // Hidden and System are in the listing on purpose: QDir passes over names with a leading dot
    // and links leading nowhere unless asked for them, and a leftover could be either.
    QCOMPARE(left.filter(".neu"), QStringList());
}

void TestPorts::stableName()
{
    PtyLine pty;
    ExtraTerminal other;
    QVERIFY(pty.IsOpen() && !other.path.isEmpty());
    QTemporaryDir byId;
    const QString name = byId.filePath("usb-Prolific_PL2303-if00-port0");
    QVERIFY(QFile::link(pty.SlavePath(), name));
    QFile::link(byId.filePath("gone"), byId.filePath("usb-broken")); // leads nowhere

    // The match goes by the device a link leads to, not by its name, and the result is the link's
    // full path in the folder given. A device without a link and a folder that does not exist both
    // give an empty string rather than an error, and the broken link must not disturb the search.
    QCOMPARE(StableName(pty.SlavePath(), byId.path()), name);
    QCOMPARE(StableName(other.path, byId.path()), QString());
    QCOMPARE(StableName(pty.SlavePath(), byId.filePath("missing")), QString());
}

void TestPorts::devicesAndTheirPorts()
{
    PtyLine pty(3); // COM3 is this terminal
    ExtraTerminal other;
    QVERIFY(pty.IsOpen() && !other.path.isEmpty());
    const SerialDevice first = device(pty.SlavePath(), QString(), "FTDI", "FT232R USB UART", "A50285BI");
    // Maker and product are the same word here and the serial number is empty, for the label check
    // below.
    const SerialDevice second = device(other.path, QString(), "Prolific", "Prolific", "");
    m_present = {first, second};

    QCOMPARE(PresentSerialDevices(), m_present);
    QCOMPARE(PortsOfDevice(first), QList<int>{3});
    QCOMPARE(PortsOfDevice(second), QList<int>{});
    // A device counts as unassigned when it is present and no entry leads to it; the first one is
    // left out because of COM3.
    QCOMPARE(UnassignedSerialDevices(), QList<SerialDevice>{second});
    QCOMPARE(DeviceLabel(first), pty.SlavePath() + " (FTDI FT232R USB UART)");
    QCOMPARE(DeviceLabel(second), other.path + " (Prolific)"); // the maker once
    QCOMPARE(DeviceLabel(device("/dev/ttyS0")), QStringLiteral("/dev/ttyS0"));

    // Two numbers for one device; the other one assigned as well.
    AssignPort(7, first);
    AssignPort(12, second);
    // One device may have several numbers. They come in ascending order.
    QCOMPARE(PortsOfDevice(first), (QList<int>{3, 7}));
    QCOMPARE(PortsOfDevice(second), QList<int>{12});
    QCOMPARE(UnassignedSerialDevices(), QList<SerialDevice>{});
    const QList<PortEntry> entries = PortEntries();
    // The entries are sorted by number, 3, 7, 12; sorted as text, COM12 would come first and the
    // indexes below would be off.
    QCOMPARE(entries.size(), 3);
    // The device has no stable name, so the link's target is the terminal itself; the third field
    // is the path with all links resolved.
    QCOMPARE(entries[1], (PortEntry{7, pty.SlavePath(), QFileInfo(pty.SlavePath()).canonicalFilePath(), true}));
    QCOMPARE(entries[2].port, 12);

    // A device that has gone leaves its entry, leading nowhere.
    m_present = {first};
    pty.MapPort(12, pty.Folder() + "/ttyUSB5");
    // The target stays readable while the resolved path is empty: that is how an entry whose
    // device has gone is told from a working one.
    QCOMPARE(PortEntries()[2], (PortEntry{12, pty.Folder() + "/ttyUSB5", QString(), true}));
}

void TestPorts::openFailureNamesUnassignedDevices_data()
{
    QTest::addColumn<QString>("present"); // "", "assigned", "unassigned", "two"
    QTest::addColumn<QString>("notes");   // after the reason; %1: the folder, %2/%3: the terminals

    QTest::newRow("no devices") << ""
                                << " (Zuordnung COM3 in %1)";
    // Here COM4 still leads to the terminal, so the device is no candidate for the failed port and
    // the message does not mention it.
    QTest::newRow("a device that COM4 stands for") << "assigned"
                                                   << " (Zuordnung COM3 in %1)";
    QTest::newRow("a device no number stands for")
        << "unassigned"
        << " (Zuordnung COM3 in %1); vorhanden, aber keinem COM-Port zugeordnet: %2 (FTDI FT232R USB UART); "
           "siehe Aufnahme → Anschluss zuordnen";
    // The second terminal has neither maker nor product, so it is named by its path alone, without
    // brackets.
    QTest::newRow("two of them")
        << "two"
        << " (Zuordnung COM3 in %1); vorhanden, aber keinem COM-Port zugeordnet: %2 (FTDI FT232R USB UART), %3; "
           "siehe Aufnahme → Anschluss zuordnen";
}

void TestPorts::openFailureNamesUnassignedDevices()
{
    QFETCH(QString, present);
    QFETCH(QString, notes);
    PtyLine pty(4);
    ExtraTerminal other;
    QVERIFY(pty.IsOpen() && !other.path.isEmpty());
    const QString missing = pty.Folder() + "/ttyUSB0";
    pty.MapPort(3, missing); // the adapter was given COM3, but has a new name now
    // COM4 is led away from the terminal to a name that does not exist, which leaves the terminal
    // present but without a number. In the row "assigned" this step is skipped.
    if (present == "unassigned" || present == "two")
        pty.MapPort(4, pty.Folder() + "/ttyUSB9");
    if (!present.isEmpty())
        m_present << device(pty.SlavePath(), QString(), "FTDI", "FT232R USB UART");
    if (present == "two")
        m_present << device(other.path);

    QString got;
    try {
        OpenComPort(PortSettings{3, 9600, 8});
    } catch (const platform::EMessage &e) {
        got = QString::fromUtf8(e.what());
    }
    // The two halves are filled separately because %1 means the missing device in the first and
    // the ports folder in the second.
    QCOMPARE(got,
             QStringLiteral("COM3 (%1) kann nicht geöffnet werden: das Gerät ist nicht vorhanden").arg(missing)
                 + QString(notes).replace("%1", pty.Folder()).replace("%2", pty.SlavePath()).replace("%3", other.path));
    // A failed open must leave no handle behind, or the program would take the port for open.
    QVERIFY(!ComHandle());

    // The retry of a lost connection does without the list.
    try {
        // With false the message ends after the folder, even in the rows where an unassigned
        // device is present and the call above named it.
        OpenComPort(PortSettings{3, 9600, 8}, false);
    } catch (const platform::EMessage &e) {
        got = QString::fromUtf8(e.what());
    }
    QVERIFY(got.endsWith(QStringLiteral(" (Zuordnung COM3 in %1)").arg(pty.Folder())));
}

void TestPorts::windowAssignsAndRemoves()
{
    PtyLine pty(3);
    QVERIFY(pty.IsOpen());
    ExtraTerminal adapter;
    QTemporaryDir byId; // stands for /dev/serial/by-id
    QVERIFY(byId.isValid());
    const QString stable = byId.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QFile::link(adapter.path, stable));
    // The rows appear in this order: 0 is the terminal that has COM3, 1 the adapter without a
    // number. Only the adapter has a stable name, so links made for it must lead there and not to
    // its device path.
    m_present = {device(pty.SlavePath()), device(adapter.path, stable, "FTDI", "FT232R USB UART", "A50285BI")};

    Form4->show();
    QCOMPARE(Form4->windowTitle(), QStringLiteral("Anschluss zuordnen"));
    QCOMPARE(Form4->Label4->text(), "Die Zuordnungen liegen in " + pty.Folder());
    QTreeWidget *devices = Form4->ListView1;
    QCOMPARE(devices->topLevelItemCount(), 2);
    QTreeWidgetItem *row = devices->topLevelItem(1);
    QCOMPARE(row->text(TForm4::ColDevice), adapter.path);
    // The list shows only the file name of the stable name, while the entry and the message below
    // carry the full path.
    QCOMPARE(row->text(TForm4::ColStableName), QFileInfo(stable).fileName());
    QCOMPARE(row->text(TForm4::ColMaker), QStringLiteral("FTDI"));
    QCOMPARE(row->text(TForm4::ColProduct), QStringLiteral("FT232R USB UART"));
    QCOMPARE(row->text(TForm4::ColSerial), QStringLiteral("A50285BI"));
    QCOMPARE(row->text(TForm4::ColPorts), QStringLiteral("keiner"));
    QCOMPARE(devices->topLevelItem(0)->text(TForm4::ColPorts), QStringLiteral("COM3"));
    QVERIFY(!Form4->Button1->isEnabled()); // no device picked yet

    // Pick the adapter and COM3, which is the terminal's: replaced.
    devices->setCurrentItem(row);
    QVERIFY(Form4->Button1->isEnabled());
    Form4->ComboBox1->setCurrentIndex(Form4->ComboBox1->findText("COM3"));
    // Removing depends on the chosen number alone: COM3 has an entry, so the button is on,
    // whichever device is picked.
    QVERIFY(Form4->Button2->isEnabled());
    Form4->Button1->click();
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(entryState(pty.Folder() + "/COM3"), "link:" + stable);
    // The entry leads to the stable name, but the port is resolved through both links down to the
    // adapter's terminal.
    QCOMPARE(PortDevice(3), QFileInfo(adapter.path).canonicalFilePath());
    QCOMPARE(Form4->Label5->text(), "COM3 steht jetzt für " + stable + ".");
    // The items are fetched again after the click instead of going through row, which would dangle
    // if the list was filled anew. COM3 has moved: the adapter gains it and the terminal is left
    // with none.
    QCOMPARE(devices->topLevelItem(1)->text(TForm4::ColPorts), QStringLiteral("COM3"));
    QCOMPARE(devices->topLevelItem(0)->text(TForm4::ColPorts), QStringLiteral("keiner"));
    QVERIFY(devices->topLevelItem(1)->isSelected()); // the pick stays
    // Still one entry: the old link was replaced, not joined by a second.
    QCOMPARE(Form4->ListView2->topLevelItemCount(), 1);
    QCOMPARE(Form4->ListView2->topLevelItem(0)->text(TForm4::ColEntryTarget), stable);

    // The same adapter also as COM5, then COM3 removed through its row.
    Form4->ComboBox1->setCurrentIndex(Form4->ComboBox1->findText("COM5"));
    QVERIFY(!Form4->Button2->isEnabled()); // COM5 has no entry yet
    Form4->Button1->click();
    QCOMPARE(devices->topLevelItem(1)->text(TForm4::ColPorts), QStringLiteral("COM3, COM5"));
    // Picking an entry puts its number into the box, and Button2 removes the number in the box.
    // Row 0 is COM3, since entries are sorted by number, so COM5 has to survive the click.
    Form4->ListView2->setCurrentItem(Form4->ListView2->topLevelItem(0));
    QCOMPARE(Form4->ComboBox1->currentText(), QStringLiteral("COM3"));
    Form4->Button2->click();
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(entryState(pty.Folder() + "/COM3"), QStringLiteral("none"));
    QCOMPARE(entryState(pty.Folder() + "/COM5"), "link:" + stable);
    QCOMPARE(Form4->Label5->text(), QStringLiteral("Zuordnung COM3 entfernt."));
    QCOMPARE(Form4->ListView2->topLevelItemCount(), 1);
    QCOMPARE(devices->topLevelItem(1)->text(TForm4::ColPorts), QStringLiteral("COM5"));
    // The removed number has no entry any more, so there is nothing left to remove.
    QVERIFY(!Form4->Button2->isEnabled());

    Form4->Button3->click();
    QVERIFY(!Form4->isVisible());
    // Closing must also stop the timer that looks for devices, or the hidden window would go on
    // asking.
    QVERIFY(!Form4->Timer1->Enabled());
}

void TestPorts::windowFollowsPlugging()
{
    PtyLine pty(3);
    ExtraTerminal adapter;
    QVERIFY(pty.IsOpen() && !adapter.path.isEmpty());
    m_present = {device(pty.SlavePath())};
    Form4->show();
    QTreeWidget *devices = Form4->ListView1;
    QCOMPARE(devices->topLevelItemCount(), 1);
    devices->setCurrentItem(devices->topLevelItem(0));
    // A mark on the item itself: it survives only as long as the same item stays in the list, so
    // it shows whether the rows were rebuilt.
    devices->topLevelItem(0)->setData(0, Qt::UserRole + 1, QStringLiteral("the row seen"));

    // Nothing changed: the rows stay as they are (not rebuilt), the pick too.
    platform::TTimer::AdvanceFakeClock(3000);
    QCOMPARE(devices->topLevelItem(0)->data(0, Qt::UserRole + 1).toString(), QStringLiteral("the row seen"));
    QVERIFY(devices->topLevelItem(0)->isSelected());

    // Plugged in: the next look, within a second, shows it; the pick stays.
    m_present << device(adapter.path, QString(), "Silicon Labs", "CP2102");
    platform::TTimer::AdvanceFakeClock(1000);
    QCOMPARE(devices->topLevelItemCount(), 2);
    QCOMPARE(devices->topLevelItem(1)->text(TForm4::ColMaker), QStringLiteral("Silicon Labs"));
    // The pick is followed by device, not by row or item, so it holds when the list changes around
    // it.
    QCOMPARE(devices->currentItem()->text(TForm4::ColDevice), pty.SlavePath());
    QVERIFY(devices->currentItem()->isSelected());

    // Pulled out: gone; with the picked one gone, nothing is picked.
    m_present = {device(adapter.path, QString(), "Silicon Labs", "CP2102")};
    platform::TTimer::AdvanceFakeClock(1000);
    QCOMPARE(devices->topLevelItemCount(), 1);
    // The selection must not slip to the adapter that now stands in row 0: the user never picked
    // it, and a click on Button1 would assign the wrong device.
    QVERIFY(devices->selectedItems().isEmpty());
    QVERIFY(!Form4->Button1->isEnabled());

    // None at all: the list says so.
    m_present.clear();
    platform::TTimer::AdvanceFakeClock(1000);
    // The count is 1 because the notice takes a row of its own; it is not a device.
    QCOMPARE(devices->topLevelItemCount(), 1);
    QCOMPARE(devices->topLevelItem(0)->text(0), QStringLiteral("keine seriellen Geräte gefunden"));

    // Hidden, it looks no more.
    Form4->hide();
    // A device is present again, yet the notice stays through five seconds: the timer no longer
    // runs once the window is hidden.
    m_present << device(adapter.path);
    platform::TTimer::AdvanceFakeClock(5000);
    QCOMPARE(devices->topLevelItem(0)->text(0), QStringLiteral("keine seriellen Geräte gefunden"));
}

void TestPorts::windowRefusesWhatIsNotOurs()
{
    PtyLine pty(3);
    QVERIFY(pty.IsOpen());
    // COM6 is a file someone put there.
    QVERIFY(QFile(pty.Folder() + "/COM6").open(QIODevice::WriteOnly));
    m_present = {device(pty.SlavePath())};
    Form4->show();
    // The file is listed beside the link of COM3, so the user sees why COM6 is taken.
    QCOMPARE(Form4->ListView2->topLevelItemCount(), 2);
    QCOMPARE(Form4->ListView2->topLevelItem(1)->text(TForm4::ColEntryTarget),
             QStringLiteral("(keine Verknüpfung: bleibt, wie es ist)"));
    Form4->ListView2->setCurrentItem(Form4->ListView2->topLevelItem(1));
    QCOMPARE(Form4->ComboBox1->currentText(), QStringLiteral("COM6"));
    // Something that is no link cannot be removed from here, so the button is off although COM6 is
    // in the list.
    QVERIFY(!Form4->Button2->isEnabled());

    Form4->ListView1->setCurrentItem(Form4->ListView1->topLevelItem(0));
    // Assigning is refused only on the click: the error of AssignPort() becomes a message to the
    // user, the text from entries_data() with a full stop added.
    Form4->Button1->click();
    QCOMPARE(m_messages, QStringList{pty.Folder()
                                     + "/COM6 ist keine Verknüpfung und wird nicht ersetzt; für eine neue Zuordnung "
                                       "von COM6 bitte selbst entfernen."});
    QCOMPARE(entryState(pty.Folder() + "/COM6"), QStringLiteral("file"));
}

void TestPorts::menuOpensWindow()
{
    // Its caption and place are checked with the whole menu (test_mainwindow).
    QCOMPARE(Form1->Anschlusszuordnen1->text().remove(QLatin1Char('&')), QStringLiteral("Anschluss zuordnen…"));
    QVERIFY(!Form4->isVisible());
    Form1->Anschlusszuordnen1->trigger();
    QVERIFY(Form4->isVisible());
    QVERIFY(Form4->Timer1->Enabled());
    // Escape closes it, as it closes a dialog.
    QVERIFY(QTest::qWaitForWindowActive(Form4));
    // The key needs the window to be active, hence the wait before it. Escape only hides the
    // window, so the menu entry can open it a second time.
    QTest::keyClick(Form4, Qt::Key_Escape);
    QVERIFY(!Form4->isVisible());
    Form1->Anschlusszuordnen1->trigger();
    QVERIFY(Form4->isVisible());
    // The dialog "COM" keeps its three fields.
    QCOMPARE(Form3->findChildren<QLineEdit *>().size(), 3);
}

// The tests show real windows and click widgets, so they need the full application object and not
// the one without a GUI.
QTEST_MAIN(TestPorts)
#include "test_ports.moc"
