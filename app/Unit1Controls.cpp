// The main window's controls and menu: names, positions, captions and
// initial states.
#include "Unit1.h"

#include <QFont>
#include <QPalette>
#include <QScrollBar>

namespace {

// Makes a child widget at fixed pixel coordinates inside `parent`, which then owns and deletes it.
// No layout manages these widgets, so their positions hold only while the parent keeps its size. T
// needs a constructor that takes just a parent.
template <typename T>
T *place(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

// A label sizes itself to its text.
QLabel *label(QWidget *parent, const char *name, int left, int top, const QString &text)
{
    // Does not go through place(), because the size comes from the text. adjustSize() runs this
    // once only: a longer text set later is cut off unless the caller adjusts the size again.
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

QLineEdit *edit(QWidget *parent, const char *name, int left, int top, int width, int height, const QString &text)
{
    auto *e = place<QLineEdit>(parent, name, left, top, width, height);
    e->setText(text);
    return e;
}

QPushButton *button(QWidget *parent, const char *name, int left, int top, int width, int height, const QString &text)
{
    auto *b = place<QPushButton>(parent, name, left, top, width, height);
    b->setText(text);
    // With auto-default off, the button does not offer itself as the one Enter triggers, as push
    // buttons in a dialog do.
    b->setAutoDefault(false);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, int left, int top, int width, int height, const QString &text,
                    bool checked)
{
    auto *c = place<QCheckBox>(parent, name, left, top, width, height);
    c->setText(text);
    // setChecked() emits toggled but not clicked, so setting the initial state does not count as a
    // user's click.
    c->setChecked(checked);
    return c;
}

QString descriptionText()
{
    // One entry per line of the panel, with an empty QString giving a blank line. The join puts
    // breaks only between entries, so 15 entries give 14 breaks and none at the end.
    const QStringList lines = {
        QStringLiteral("Programmbeschreibung:"),
        QString(37, QLatin1Char('-')),
        QString(),
        QStringLiteral("Das Programm dient der Erweiterung der"),
        QStringLiteral("Kandorel-Boards und der Auswertung der"),
        QStringLiteral("Daten des Bildübertragungsgeräts Bravelko"),
        QStringLiteral("in der Version 2.1."),
        QString(),
        QStringLiteral("Das Programm konvertiert StringHex- "),
        QStringLiteral("Dateien und Binärdateien in Bilddateien."),
        QString(),
        QStringLiteral("Bilder können automatisiert über die serielle"),
        QStringLiteral("Schnittstelle erfasst werden."),
        QString(),
        QStringLiteral("Bravelko-Datenerfassung, frei für Kandorel-Anwender."),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Fills the control pointers, which are null until this has run, so code that reads a setting or a
// caption must come after it. Among overlapping siblings, the one created later lies on top, which
// makes the order of creation part of the layout.
void TForm1::createControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    // The children have absolute positions, so the area must not shrink or grow. Memo2, for
    // instance, ends at x = 400 + 297 = 697 and y = 216 + 65 = 281, just inside 703 by 291.
    client->setFixedSize(703, 291);
    setCentralWidget(client);

    Image1 = place<TImage>(client, "Image1", 8, 40, 320, 240);
    // AboutText() reads this caption back, removes its colons and shows it after "Gerätesoftware:
    // ", so a change here also changes the text of "Über Bravelko…".
    Label1 = label(client, "Label1", 8, 0, QStringLiteral("Versionsstand: 13.08.2011"));
    Label3 = label(client, "Label3", 8, 24, QStringLiteral("Bilddarstellung"));
    Label5 = label(client, "Label5", 400, 72, QStringLiteral("Speichername:"));
    Edit2 = edit(client, "Edit2", 480, 72, 105, 21, QStringLiteral("Kamera"));
    Label6 = label(client, "Label6", 584, 80, QStringLiteral(".jpg"));
    Label4 = label(client, "Label4", 400, 96, QStringLiteral("Telefonnummer:"));
    Edit1 = edit(client, "Edit1", 480, 96, 105, 21, QStringLiteral("01234"));
    Button2 = button(client, "Button2", 520, 24, 145, 25, QStringLiteral("DOWNLOAD eines Bildes"));
    Edit4 = edit(client, "Edit4", 672, 24, 25, 21, QStringLiteral("2"));
    // The last argument is the state the setting starts with. This box and the next two start
    // checked, the other check boxes unchecked.
    CheckBox1 = checkBox(client, "CheckBox1", 400, 32, 97, 17, QStringLiteral("Bild anzeigen"), true);
    CheckBox9 = checkBox(client, "CheckBox9", 400, 56, 169, 17, QStringLiteral("Fortlaufend (Direktverbindung)"), true);
    CheckBox8 = checkBox(client, "CheckBox8", 568, 56, 129, 17, QStringLiteral("Binärdaten (nur Datei)"), true);
    Button3 = button(client, "Button3", 400, 120, 145, 25, QStringLiteral("Datenverbindung aufbauen"));
    // The box, the field and the label read as one phrase, "alle 3 Minuten", so they have to stay
    // side by side in this order.
    CheckBox6 = checkBox(client, "CheckBox6", 400, 152, 41, 17, QStringLiteral("alle"), false);
    Edit3 = edit(client, "Edit3", 440, 152, 25, 21, QStringLiteral("3"));
    Label7 = label(client, "Label7", 464, 152, QStringLiteral("Minuten"));
    CheckBox5 = checkBox(client, "CheckBox5", 512, 152, 105, 17, QStringLiteral("ohne Reconnect"), false);
    CheckBox7 = checkBox(client, "CheckBox7", 624, 152, 97, 17, QStringLiteral("Fortlaufend"), false);
    Button4 = button(client, "Button4", 400, 176, 75, 25, QStringLiteral("BILD"));
    CheckBox2 = checkBox(client, "CheckBox2", 488, 184, 49, 17, QStringLiteral("Blitz"), false);
    CheckBox3 = checkBox(client, "CheckBox3", 536, 184, 49, 17, QStringLiteral("Direkt"), false);
    CheckBox4 = checkBox(client, "CheckBox4", 592, 184, 49, 17, QStringLiteral("Groß"), false);

    // The credit label lies beneath the description panel, which covers it
    // while shown.
    Label9 = place<QLabel>(client, "Label9", 404, 216, 220, 16);
    Label9->setText(QStringLiteral("Datenerfassung Bravelko 2.1"));
    // A child label does not paint its own background by default; without this the yellow set
    // below would not appear.
    Label9->setAutoFillBackground(true);
    {
        // This is a copy, so the colours take effect only when setPalette() hands it back.
        QPalette pal = Label9->palette();
        pal.setColor(QPalette::Window, Qt::yellow);
        pal.setColor(QPalette::WindowText, Qt::black);
        Label9->setPalette(pal);
        QFont font;
        // The families are tried in order, and the style hint steers the choice to another sans
        // serif font when neither is installed.
        font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        font.setStyleHint(QFont::SansSerif);
        // Set in pixels, not points, so that the text keeps fitting the label's fixed height of 16
        // whatever the screen's resolution.
        font.setPixelSize(13);
        font.setUnderline(true);
        Label9->setFont(font);
    }

    // Spans x 400 to 697 and y 216 to 281 and so covers Label9, which spans 404 to 624 and 216 to
    // 232. Hiding this panel is enough to uncover the label.
    Memo2 = place<QPlainTextEdit>(client, "Memo2", 400, 216, 297, 65);
    Memo2->setPlainText(descriptionText());
    // Must come before the interaction flags are set: setReadOnly() replaces those flags with its
    // own choice and would undo the keyboard selection.
    Memo2->setReadOnly(true);
    // A Tab stop with a visible cursor, whose arrow keys read on.
    Memo2->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines wrap at the panel's width by default, so only vertical scrolling is needed.
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->raise();

    // Button1 and Memo1 overlap the description panel and are created after its raise(), so they
    // would cover it if shown. An explicit hide() also keeps them hidden when the window itself is
    // shown.
    Button1 = button(client, "Button1", 552, 216, 113, 25, QStringLiteral("Datei konvertieren"));
    Button1->hide();
    Button6 = button(client, "Button6", 488, 64, 75, 25, QStringLiteral("Button6"));
    Button6->hide();
    Memo1 = place<platform::TMemo>(client, "Memo1", 424, 232, 81, 65);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->hide();

    // Comes after the last control is made, because a control created further down would not exist
    // yet when the order is worked out.
    platform::TabOrderByPlace(client);

    // The dialogs and timers are children of the window, not of the client area, and are deleted
    // along with the window.
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->MoreFilters = {QStringLiteral("Aufnahmen (*.txt *.bin)")};
    FolderDialog1 = new TFolderDialog(this);
    FolderDialog1->setObjectName(QStringLiteral("FolderDialog1"));

    Timer1 = new platform::TTimer(this, 20, true);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new platform::TTimer(this, 1000, false);
    Timer2->setObjectName(QStringLiteral("Timer2"));
}

// Builds the menu bar and keeps a pointer to each item, but connects no handler to them.
void TForm1::createMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // The menu belongs to the window itself, also where the desktop would
    // move it to a global bar.
    MainMenu1->setNativeMenuBar(false);
    // The window takes ownership of the bar here.
    setMenuBar(MainMenu1);

    // Adds to MainMenu1, so the bar must exist before the first call. The bar owns the menu it
    // returns.
    auto menu = [this](const char *name, const QString &caption) {
        QMenu *m = MainMenu1->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    // Without `key` the sequence is empty, which leaves the item with no shortcut. The menu owns
    // the action.
    auto item = [](QMenu *m, const char *name, const QString &caption, const QKeySequence &key = {}) {
        QAction *a = m->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        return a;
    };

    // "Datei" and "Aufnahme" hold the program's first items in their
    // places; what came later stands after a separator or in menus of its
    // own, so that a hand reaching for an item by its place finds it.
    // Letters after "&" are the keys with Alt.
    Datei1 = menu("Datei1", QStringLiteral("&Datei"));
    Aufnahmeffnen1 = item(Datei1, "Aufnahmeffnen1", QStringLiteral("&Aufnahme(n) öffnen"),
                          QKeySequence(Qt::CTRL | Qt::Key_O));
    Beenden1 = item(Datei1, "Beenden1", QStringLiteral("&Beenden"), QKeySequence(Qt::CTRL | Qt::Key_Q));

    Aufnahme1 = menu("Aufnahme1", QStringLiteral("&Aufnahme"));
    COM1 = item(Aufnahme1, "COM1", QStringLiteral("&COM-Einstellungen"));
    COMschlieen1 = item(Aufnahme1, "COMschlieen1", QStringLiteral("COM-Port &schließen"));
    Listenansicht1 = item(Aufnahme1, "Listenansicht1", QStringLiteral("&Listenansicht I/O"));
    Aufnahme1->addSeparator();
    Anschlusszuordnen1 = item(Aufnahme1, "Anschlusszuordnen1", QStringLiteral("Anschluss &zuordnen…"));

    Bilder1 = menu("Bilder1", QStringLiteral("&Bilder"));
    Bildordnerwhlen1 = item(Bilder1, "Bildordnerwhlen1", QStringLiteral("Bildordner &wählen…"));
    // The Alt letter is the "f" and not the umlaut before it, so it can be typed on keyboards
    // without that key. Letters need to differ only within one menu; here they are w, f, u, b and
    // z.
    Bildordnerffnen1 = item(Bilder1, "Bildordnerffnen1", QStringLiteral("Bildordner ö&ffnen"));
    Bilder1->addSeparator();
    Aufnahmenautomatischumwandeln1 = item(Bilder1, "Aufnahmenautomatischumwandeln1",
                                          QStringLiteral("Aufnahme(n) a&utomatisch umwandeln…"));
    Bilder1->addSeparator();
    bersicht1 = item(Bilder1, "bersicht1", QStringLiteral("Ü&bersicht…"), QKeySequence(Qt::CTRL | Qt::Key_B));
    BildwhrendderbertragungZeigen1 = item(Bilder1, "BildwhrendderbertragungZeigen1",
                                          QStringLiteral("Bild während der Übertragung &zeigen"));
    // A checkable action starts unchecked, so this display is off until it is switched on.
    BildwhrendderbertragungZeigen1->setCheckable(true);

    Hilfe1 = menu("Hilfe1", QStringLiteral("&Hilfe"));
    Handbuch1 = item(Hilfe1, "Handbuch1", QStringLiteral("&Handbuch"), QKeySequence(Qt::Key_F1));
    berBravelko1 = item(Hilfe1, "berBravelko1", QStringLiteral("Ü&ber Bravelko…"));
}
