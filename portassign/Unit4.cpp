/*
 * Keeps two lists in step with the serial devices present and the entries of the ports folder, and
 * makes or removes the entry for the port number chosen in ComboBox1. On showing, on each timer
 * tick and after an entry is made or removed, Refresh() gathers a new snapshot, compares it with
 * m_shown and refills only the lists whose data differ. The fill functions, updateButtons() and
 * Button1Click() work from m_shown, so it has to be current before they run. Rows carry a key in
 * Qt::UserRole, by which a selection is found again after a refill and led back to its device or
 * port.
 */
#include "Unit4.h"

#include "link/PortNumbers.h"
#include "platform/core/Errors.h"
#include "platform/Look.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QStringList>

#include <algorithm>

TForm4 *Form4 = nullptr;

namespace {

constexpr int DefaultPort = 3;
constexpr std::uint32_t RefreshIntervalMs = 1000;

QLabel *label(QWidget *parent, const QString &caption, int left, int top)
{
    auto *l = new QLabel(caption, parent);
    l->move(left, top);
    l->adjustSize();
    return l;
}

QTreeWidget *listView(QWidget *parent, const QStringList &columns, int left, int top, int width, int height)
{
    auto *v = new QTreeWidget(parent);
    v->setGeometry(left, top, width, height);
    v->setColumnCount(int(columns.size()));
    v->setHeaderLabels(columns);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setAllColumnsShowFocus(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->header()->setStretchLastSection(true);
    return v;
}

// Selects the row whose key column holds `key` again, if there is one.
void reselect(QTreeWidget *view, int column, const QString &key)
{
    if (key.isEmpty())
        return;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = view->topLevelItem(i);
        if (row->data(column, Qt::UserRole).toString() == key) {
            view->setCurrentItem(row);
            row->setSelected(true);
            return;
        }
    }
}

// A row across the list that says why it is empty; it can't be picked.
void addNoneRow(QTreeWidget *view, const QString &text)
{
    auto *none = new QTreeWidgetItem(view);
    none->setText(0, text);
    none->setFlags(Qt::NoItemFlags);
    // Spanning works only for an item that is already in a view, which the constructor call above
    // saw to.
    none->setFirstColumnSpanned(true);
}

// Gives the UserRole key of the selected row, or an empty string. A row can stay current after it
// is deselected, so being current isn't enough. The row from addNoneRow() has no key and would
// give an empty string as well.
QString selectedKey(const QTreeWidget *view, int column)
{
    const QTreeWidgetItem *item = view->currentItem();
    return item && item->isSelected() ? item->data(column, Qt::UserRole).toString() : QString();
}

} // namespace

TForm4::TForm4(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Anschluss zuordnen"));
    setFont(platform::DialogFont());
    setFixedSize(640, 432);

    Label1 = label(this,
                   QStringLiteral("Serielle Geräte (ein Gerät und einen COM-Port wählen, dann „Zuordnen“; "
                                  "das gilt ab der nächsten Verbindung):"),
                   8, 8);
    ListView1 = listView(this,
                         {QStringLiteral("Gerät"), QStringLiteral("Stabiler Name"), QStringLiteral("Hersteller"),
                          QStringLiteral("Produkt"), QStringLiteral("Seriennummer"), QStringLiteral("COM-Port")},
                         8, 24, 624, 150);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnWidth(ColDevice, 80);
    ListView1->setColumnWidth(ColStableName, 150);
    ListView1->setColumnWidth(ColMaker, 60);
    ListView1->setColumnWidth(ColProduct, 90);
    ListView1->setColumnWidth(ColSerial, 80);
    ListView1->headerItem()->setToolTip(ColStableName, QStringLiteral("der Name des Geräts unter /dev/serial/by-id, "
                                                                      "der bleibt, wenn es wieder angesteckt wird"));

    Label2 = label(this, QStringLiteral("COM-Port:"), 8, 186);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(64, 182, 73, 21);
    // The numbers go in without a gap, so a port's index is its number less FirstPort;
    // ListView2Change() relies on that, while chosenPort() reads the number kept as item data.
    for (int port = FirstPort; port <= LastPort; ++port)
        ComboBox1->addItem(PortName(port), port);
    ComboBox1->setCurrentIndex(DefaultPort - FirstPort);
    Button1 = new QPushButton(QStringLiteral("Zuordnen"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(144, 180, 75, 25);
    Button2 = new QPushButton(QStringLiteral("Entfernen"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(224, 180, 75, 25);

    Label3 = label(this, QStringLiteral("Zuordnungen:"), 8, 216);
    ListView2 = listView(this, {QStringLiteral("COM-Port"), QStringLiteral("Verweist auf"), QStringLiteral("Gerät")}, 8,
                         232, 624, 120);
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView2->setColumnWidth(ColEntryPort, 70);
    ListView2->setColumnWidth(ColEntryTarget, 380);

    Label4 = new QLabel(this);
    Label4->setGeometry(8, 358, 624, 16);
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label5 = new QLabel(this);
    Label5->setGeometry(8, 376, 624, 16);
    Label5->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Button3 = new QPushButton(QStringLiteral("Schließen"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(557, 400, 75, 25);

    Timer1 = new platform::TTimer(this, RefreshIntervalMs, false);

    platform::CentreOnScreen(this);
    // Wiring comes after the widgets it connects, and after the preselection above, which
    // therefore runs no handler.
    wire();
    updateButtons();
}

void TForm4::wire()
{
    platform::OnClick(Button1, this, [this] { Button1Click(); });
    platform::OnClick(Button2, this, [this] { Button2Click(); });
    platform::OnClick(Button3, this, [this] { Button3Click(); });
    // Escape closes the window, as it closes a dialog; Enter clicks the
    // button that has the focus.
    platform::OnKeys(this, {QKeySequence(Qt::Key_Escape)}, [this] { platform::Click(Button3); });
    for (QPushButton *button : {Button1, Button2, Button3})
        button->setAutoDefault(true);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this,
            [this] { platform::Guard([this] { ListView1Change(); }); });
    connect(ListView2, &QTreeWidget::itemSelectionChanged, this,
            [this] { platform::Guard([this] { ListView2Change(); }); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { updateButtons(); });
    Timer1->SetOnTimer([this] { Timer1Timer(); });
}

// Qt can also send show and hide events when the window system restores or minimises the window,
// so the timer may pause then too.
void TForm4::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    platform::Guard([this] { FormShow(); });
}

void TForm4::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    FormHide();
}

void TForm4::FormShow()
{
    // The timer goes first: if Refresh() throws, the next tick still looks again. The direct call
    // fills the lists without waiting out the first interval.
    Timer1->SetEnabled(true);
    Refresh();
}

void TForm4::FormHide()
{
    // Nothing is looked at while nobody sees it.
    Timer1->SetEnabled(false);
}

void TForm4::Timer1Timer()
{
    Refresh();
}

int TForm4::chosenPort() const
{
    return ComboBox1->currentData().toInt();
}

void TForm4::Refresh()
{
    Shown now;
    now.folder = PortFolder();
    now.devices = PresentSerialDevices();
    // ports[i] belongs to devices[i], so both must come from the same look.
    now.ports = PortsOfDevices(now.devices);
    now.entries = PortEntries();
    // m_filled matters when the first look finds nothing: that could equal the empty m_shown, and
    // the lists would then not get their rows saying so.
    if (m_filled && now == m_shown)
        return;
    const bool entriesChanged = !m_filled || now.entries != m_shown.entries;
    // The devices' list tells which of their ports come from an entry.
    const bool devicesChanged = entriesChanged || now.devices != m_shown.devices || now.ports != m_shown.ports;
    // The comparisons above need both snapshots and the fill functions below read m_shown, so the
    // move belongs between them.
    m_shown = std::move(now);
    m_filled = true;
    Label4->setText(QStringLiteral("Die Zuordnungen liegen in %1").arg(QDir::toNativeSeparators(m_shown.folder)));
    if (devicesChanged)
        fillDevices();
    if (entriesChanged)
        fillEntries();
    // The fills block the lists' selection signals, so the buttons are brought up to date here.
    updateButtons();
}

void TForm4::fillDevices()
{
    const QString selected = selectedKey(ListView1, ColDevice);
    QList<int> withEntry;
    for (const PortEntry &e : std::as_const(m_shown.entries))
        withEntry << e.port;

    const QSignalBlocker quiet(ListView1);
    ListView1->clear();
    for (qsizetype i = 0; i < m_shown.devices.size(); ++i) {
        const SerialDevice &d = m_shown.devices[i];
        QStringList ports;
        // If m_shown.ports[i] is {3, 7} and only 7 has an entry, the cell shows both names joined
        // by a comma, the first marked "(voreingestellt)".
        for (const int port : m_shown.ports[i]) {
            // A port without an entry stands for /dev/ttyS(n-1) by itself.
            ports << (withEntry.contains(port) ? PortName(port)
                                               : QStringLiteral("%1 (voreingestellt)").arg(PortName(port)));
        }
        auto *item = new QTreeWidgetItem(ListView1);
        item->setText(ColDevice, d.device);
        item->setData(ColDevice, Qt::UserRole, d.device);
        item->setText(ColStableName, d.stableName.isEmpty() ? QStringLiteral("–") : QFileInfo(d.stableName).fileName());
        item->setToolTip(ColStableName, d.stableName);
        item->setText(ColMaker, d.maker);
        item->setText(ColProduct, d.product);
        item->setText(ColSerial, d.serialNumber);
        item->setText(ColPorts, ports.isEmpty() ? QStringLiteral("keiner") : ports.join(QStringLiteral(", ")));
        // Text cut short by a narrow column can be read as a tooltip. The stable name's tooltip
        // was set to the full path above and is replaced only when that is empty.
        for (int column = ColDevice; column <= ColPorts; ++column) {
            if (item->toolTip(column).isEmpty())
                item->setToolTip(column, item->text(column));
        }
    }
    // If the device is gone, no row matches, nothing is selected and updateButtons() turns Button1
    // off.
    reselect(ListView1, ColDevice, selected);
    if (m_shown.devices.isEmpty())
        addNoneRow(ListView1, QStringLiteral("keine seriellen Geräte gefunden"));
}

void TForm4::fillEntries()
{
    const QString selected = selectedKey(ListView2, ColEntryPort);
    // Without the blocker, reselect() would lead through ListView2Change() and set ComboBox1 back
    // to the selected entry's port, undoing a number chosen there since.
    const QSignalBlocker quiet(ListView2);
    ListView2->clear();
    for (const PortEntry &e : std::as_const(m_shown.entries)) {
        auto *item = new QTreeWidgetItem(ListView2);
        item->setText(ColEntryPort, PortName(e.port));
        item->setData(ColEntryPort, Qt::UserRole, QString::number(e.port));
        item->setText(ColEntryTarget, e.link ? e.target : QStringLiteral("(keine Verknüpfung: bleibt, wie es ist)"));
        item->setText(ColEntryDevice, e.device.isEmpty() ? QStringLiteral("nicht vorhanden") : e.device);
    }
    reselect(ListView2, ColEntryPort, selected);
    if (m_shown.entries.isEmpty())
        addNoneRow(ListView2, QStringLiteral("noch keine: jeder COM-Port n steht für /dev/ttyS(n-1)"));
}

// Button1 follows the device selected, Button2 the number in ComboBox1 and not the row selected in
// ListView2. With entries for 3 and 7 and 5 chosen, the search ends at cend() and Button2 is off;
// it is off too for an entry that is no link.
void TForm4::updateButtons()
{
    Button1->setEnabled(!selectedKey(ListView1, ColDevice).isEmpty());
    const int port = chosenPort();
    const auto entry = std::find_if(m_shown.entries.cbegin(), m_shown.entries.cend(),
                                    [port](const PortEntry &e) { return e.port == port; });
    Button2->setEnabled(entry != m_shown.entries.cend() && entry->link);
}

void TForm4::ListView1Change()
{
    updateButtons();
}

void TForm4::ListView2Change()
{
    // An entry picked in the list is the one "Entfernen" takes.
    const QString port = selectedKey(ListView2, ColEntryPort);
    // With FirstPort at 1, the key "7" gives index 6.
    if (!port.isEmpty())
        ComboBox1->setCurrentIndex(port.toInt() - FirstPort);
    // A changed index has run updateButtons() already; this call covers a deselected row and an
    // index that stayed the same.
    updateButtons();
}

void TForm4::Button1Click()
{
    const QString device = selectedKey(ListView1, ColDevice);
    const auto chosen = std::find_if(m_shown.devices.cbegin(), m_shown.devices.cend(),
                                     [&device](const SerialDevice &d) { return d.device == device; });
    if (device.isEmpty() || chosen == m_shown.devices.cend())
        throw platform::EMessage("Bitte zuerst ein Gerät in der Liste wählen");
    // A reference into m_shown.devices: Refresh() can replace that list, so picked mustn't be used
    // after it.
    const SerialDevice &picked = *chosen;
    const int port = chosenPort();
    AssignPort(port, picked);
    // Reached only if AssignPort() didn't throw; otherwise Label5 keeps its earlier text.
    Label5->setText(QStringLiteral("%1 steht jetzt für %2.")
                        .arg(PortName(port), picked.stableName.isEmpty() ? picked.device : picked.stableName));
    Refresh();
}

void TForm4::Button2Click()
{
    const int port = chosenPort();
    RemovePortEntry(port);
    Label5->setText(QStringLiteral("Zuordnung %1 entfernt.").arg(PortName(port)));
    Refresh();
}

void TForm4::Button3Click()
{
    // Hiding leads through hideEvent() to FormHide(), which stops the timer; the lists and the
    // chosen port stay for the next showing.
    hide();
}
