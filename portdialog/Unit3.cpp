/*
 * Offers three text fields for a serial connection and hands their contents over as numbers
 * whenever Settings() is called. The fields themselves are the only store: the constructor fills
 * them, the user edits them, and hiding the dialog leaves them as they are. An edit therefore
 * counts from the moment it is typed, without waiting for OK.
 */
#include "Unit3.h"

#include "link/PortNumbers.h"
#include "platform/Controls.h"
#include "platform/Fields.h"
#include "platform/Look.h"

TForm3 *Form3 = nullptr;

namespace {

QLabel *label(QWidget *parent, const QString &caption, int left, int top)
{
    auto *l = new QLabel(caption, parent);
    l->move(left, top);
    l->adjustSize();
    return l;
}

QLineEdit *field(QWidget *parent, const QString &text, int left, int top)
{
    auto *e = new QLineEdit(text, parent);
    e->setGeometry(left, top, 73, 21);
    return e;
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("COM"));
    setFont(platform::DialogFont());
    setFixedSize(115, 198);

    Label1 = label(this, QStringLiteral("Port (%1)").arg(PortRangeText()), 16, 16);
    // The starting texts have to be numbers, since Settings() can be called before the dialog has
    // ever been shown.
    Edit1 = field(this, QStringLiteral("3"), 16, 32);
    Label2 = label(this, QStringLiteral("Bits pro Sekunde"), 16, 64);
    Edit2 = field(this, QStringLiteral("9600"), 16, 80);
    Label3 = label(this, QStringLiteral("Datenbits"), 16, 112);
    Edit3 = field(this, QStringLiteral("8"), 16, 128);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(16, 160, 75, 25);
    Button1->setDefault(true);

    platform::CentreOnScreen(this);
    wire();
}

void TForm3::wire()
{
    platform::OnClick(Button1, this, [this] { Button1Click(); });
    // OK is the default button: Enter anywhere in the dialog clicks it.
    // Escape does the same, as nothing is checked or applied here: the
    // dialog goes, its texts stay.
    platform::OnKeys(this, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Escape)},
                     [this] { platform::Click(Button1); });
}

void TForm3::Button1Click()
{
    hide();
}

PortSettings TForm3::Settings() const
{
    PortSettings settings;
    // The fields are read in this order, and the first one that holds no number ends the call by
    // its exception, so no half-filled settings come back.
    settings.port = platform::FieldNumber(Edit1);
    settings.rate = quint32(platform::FieldNumber(Edit2));
    settings.dataBits = platform::FieldNumber(Edit3);
    return settings;
}
