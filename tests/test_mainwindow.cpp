// The main window: its controls, menu, description panel, placeholder
// picture and the conversion command.
#include "JpegFixtures.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <QStatusBar>

#include <cstdio>
#include <cstring>

using fixtures::EncodeJpeg;
using fixtures::Near;

namespace {

QByteArray picture(QColor top)
{
    fixtures::JpegOptions o;
    o.top = top;
    o.bottom = top;
    return EncodeJpeg(o);
}

// A hex-text block: each byte as two digits and a space, 16 to a line.
QByteArray hexBlock(const QByteArray &bytes)
{
    QByteArray text("CAM_B\r\n");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        text += QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0').toUpper() + ' ';
        if (i % 16 == 15)
            text += "\r\n";
    }
    return text + "CAM_E\r\n";
}

QByteArray rawBlock(const QByteArray &bytes)
{
    return QByteArray("CAM_B\r\n") + bytes + QByteArray("CAM_E");
}

QByteArray readAll(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The pictures in the current directory, in the order of their stamps.
QList<QByteArray> writtenPictures()
{
    QFileInfoList files = QDir::current().entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.baseName().section('_', -1).toULongLong() < b.baseName().section('_', -1).toULongLong();
    });
    QList<QByteArray> contents;
    for (const QFileInfo &f : files)
        contents << readAll(f.filePath());
    return contents;
}

// Child process: builds the windows as the program does, then ends it
// through the menu or by closing the main window, and reports on stdout.
int runChild(int argc, char **argv, const char *mode)
{
    QApplication application(argc, argv);
    CreateForms();
    QObject::connect(Form2->Button3, &QPushButton::clicked, Form2, [] {
        std::puts("disconnect");
        std::fflush(stdout);
    });
    Form1->show();
    QTimer::singleShot(0, Form1, [mode] {
        std::puts("running");
        std::fflush(stdout);
        if (std::strcmp(mode, "beenden") == 0)
            Form1->Beenden1->trigger();
        else
            Form1->close();
        std::puts("after");
        std::fflush(stdout);
    });
    application.exec();
    std::puts("loop ended");
    std::fflush(stdout);
    return 3;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void description();
    void panelAndLabelToggle();
    void placeholderStretched();

    void menu_data();
    void menu();
    void openItemRunsConversion();
    void comSettingsOnlyWhenDisconnected_data();
    void comSettingsOnlyWhenDisconnected();
    void listViewShowsLinkWindow();
    void closePortAndCloseWindowDisconnect();
    void quitEndsAtOnce_data();
    void quitEndsAtOnce();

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
    void runConversion(bool binary, std::optional<QString> chosen);

    QTemporaryDir *m_dir = nullptr;
    QString m_oldCurrent;
    QStringList m_messages;
    std::uint32_t m_tick = 1000;
    int m_dialogRuns = 0;
    QImage m_before;
};

void TestMainWindow::initTestCase()
{
    CreateForms();
    platform::TTimer::SetFakeClock(true);
    m_before = QImage(4, 4, QImage::Format_RGB32);
    m_before.fill(Qt::magenta);
}

void TestMainWindow::init()
{
    m_oldCurrent = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QDir::setCurrent(m_dir->path());
    m_messages.clear();
    platform::SetErrorPresenter([this](const QString &text, const QString &) { m_messages << text; });
    platform::SetTickSource([this] { return m_tick++; });
    m_tick = 1000;
    m_dialogRuns = 0;
}

void TestMainWindow::cleanup()
{
    QDir::setCurrent(m_oldCurrent);
    delete m_dir;
    m_dir = nullptr;
    platform::SetErrorPresenter({});
    platform::SetTickSource({});
    Form1->OpenDialog1->SetChooser({});
    Form1->OpenDialog1->FileName.clear();
    Form1->Memo1->Clear();
    Form1->CheckBox1->setChecked(true);
    Form1->CheckBox8->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("Kamera"));
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry"); // width -1: sized to its text
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checked");    // -1: no check box
    QTest::addColumn<bool>("hidden");

    auto row = [](const char *name, const char *kind, QRect geometry, const QString &text, int checked = -1,
                  bool hidden = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << geometry << text << checked
                            << hidden;
    };
    auto at = [](int left, int top) { return QRect(left, top, -1, -1); };
    row("Image1", "TImage", {8, 40, 320, 240}, {});
    row("Label1", "QLabel", at(8, 0), "Versionsstand: 13.08.2011");
    row("Label3", "QLabel", at(8, 24), "Bilddarstellung");
    row("Label5", "QLabel", at(400, 72), "Speichername:");
    row("Edit2", "QLineEdit", {480, 72, 105, 21}, "Kamera");
    row("Label6", "QLabel", at(584, 80), ".jpg");
    row("Label4", "QLabel", at(400, 96), "Telefonnummer:");
    row("Edit1", "QLineEdit", {480, 96, 105, 21}, "01234");
    row("Button2", "QPushButton", {520, 24, 145, 25}, "DOWNLOAD eines Bildes");
    row("Edit4", "QLineEdit", {672, 24, 25, 21}, "2");
    row("CheckBox1", "QCheckBox", {400, 32, 97, 17}, "Bild anzeigen", 1);
    row("CheckBox9", "QCheckBox", {400, 56, 169, 17}, "Fortlaufend (Direktverbindung)", 1);
    row("CheckBox8", "QCheckBox", {568, 56, 129, 17}, "Binärdaten (nur Datei)", 1);
    row("Button3", "QPushButton", {400, 120, 145, 25}, "Datenverbindung aufbauen");
    row("CheckBox6", "QCheckBox", {400, 152, 41, 17}, "alle", 0);
    row("Edit3", "QLineEdit", {440, 152, 25, 21}, "3");
    row("Label7", "QLabel", at(464, 152), "Minuten");
    row("CheckBox5", "QCheckBox", {512, 152, 105, 17}, "ohne Reconnect", 0);
    row("CheckBox7", "QCheckBox", {624, 152, 97, 17}, "Fortlaufend", 0);
    row("Button4", "QPushButton", {400, 176, 75, 25}, "BILD");
    row("CheckBox2", "QCheckBox", {488, 184, 49, 17}, "Blitz", 0);
    row("CheckBox3", "QCheckBox", {536, 184, 49, 17}, "Direkt", 0);
    row("CheckBox4", "QCheckBox", {592, 184, 49, 17}, "Groß", 0);
    row("Memo2", "QPlainTextEdit", {400, 216, 297, 65}, {});
    row("Label9", "QLabel", {404, 216, 220, 16}, {});
    row("Button1", "QPushButton", {552, 216, 113, 25}, "Datei konvertieren", -1, true);
    row("Button6", "QPushButton", {488, 64, 75, 25}, "Button6", -1, true);
    row("Memo1", "platform::TMemo", {424, 232, 81, 65}, {}, -1, true);
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, checked);
    QFETCH(bool, hidden);

    auto *w = Form1->centralWidget()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY2(w, qPrintable(name));
    QVERIFY(w->inherits(kind.toLatin1()));
    if (geometry.width() < 0) {
        QCOMPARE(w->pos(), geometry.topLeft());
        QCOMPARE(w->size(), w->sizeHint());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    if (auto *label = qobject_cast<QLabel *>(w); label && !text.isEmpty())
        QCOMPARE(label->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *box = qobject_cast<QCheckBox *>(w))
        QCOMPARE(int(box->isChecked()), checked);
    QCOMPARE(w->isHidden(), hidden);

    // The member of that name is that control.
    const QHash<QString, QWidget *> members = {
        {"Image1", Form1->Image1}, {"Label1", Form1->Label1}, {"Label3", Form1->Label3},
        {"Label5", Form1->Label5}, {"Edit2", Form1->Edit2}, {"Label6", Form1->Label6},
        {"Label4", Form1->Label4}, {"Edit1", Form1->Edit1}, {"Button2", Form1->Button2},
        {"Edit4", Form1->Edit4}, {"CheckBox1", Form1->CheckBox1}, {"CheckBox9", Form1->CheckBox9},
        {"CheckBox8", Form1->CheckBox8}, {"Button3", Form1->Button3}, {"CheckBox6", Form1->CheckBox6},
        {"Edit3", Form1->Edit3}, {"Label7", Form1->Label7}, {"CheckBox5", Form1->CheckBox5},
        {"CheckBox7", Form1->CheckBox7}, {"Button4", Form1->Button4}, {"CheckBox2", Form1->CheckBox2},
        {"CheckBox3", Form1->CheckBox3}, {"CheckBox4", Form1->CheckBox4}, {"Memo2", Form1->Memo2},
        {"Label9", Form1->Label9}, {"Button1", Form1->Button1}, {"Button6", Form1->Button6},
        {"Memo1", Form1->Memo1},
    };
    QCOMPARE(members.value(name), w);
}

void TestMainWindow::window()
{
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Datenerfassung/auswertung - Bravelko Version 2.1"));
    QCOMPARE(Form1->centralWidget()->size(), QSize(703, 291));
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
    const QStringList lines = Form1->Memo2->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 15);
    QCOMPARE(lines[0], QStringLiteral("Programmbeschreibung:"));
    QCOMPARE(lines[1], QString(37, QLatin1Char('-')));
    QCOMPARE(lines[2], QString());
    QVERIFY(lines[3].startsWith(QStringLiteral("Das Programm dient der Erweiterung")));
    const QString product = lines.mid(3, 4).join(' ');
    QVERIFY(product.contains(QStringLiteral("Kandorel")));
    QVERIFY(product.contains(QStringLiteral("Bravelko")));
    QVERIFY(product.contains(QStringLiteral("2.1")));
    for (int i = 3; i < 7; ++i)
        QVERIFY(!lines[i].isEmpty());
    QCOMPARE(lines[7], QString());
    QCOMPARE(lines[8], QStringLiteral("Das Programm konvertiert StringHex- "));
    QCOMPARE(lines[9], QStringLiteral("Dateien und Binärdateien in Bilddateien."));
    QCOMPARE(lines[10], QString());
    QCOMPARE(lines[11], QStringLiteral("Bilder können automatisiert über die serielle"));
    QCOMPARE(lines[12], QStringLiteral("Schnittstelle erfasst werden."));
    QCOMPARE(lines[13], QString());
    QVERIFY(!lines[14].isEmpty());
    QVERIFY(Form1->Memo2->isReadOnly());
}

void TestMainWindow::panelAndLabelToggle()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QWidget *client = Form1->centralWidget();
    const QPoint labelCentre = Form1->Label9->geometry().center();
    auto topAt = [&] { return client->childAt(labelCentre); };

    // At start the panel covers the label.
    QVERIFY(Form1->Memo2->isVisible());
    QVERIFY(topAt() == Form1->Memo2 || Form1->Memo2->isAncestorOf(topAt()));

    QTest::mouseClick(Form1->Memo2->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!Form1->Memo2->isVisible());
    QCOMPARE(topAt(), Form1->Label9);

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
    QCOMPARE(shown.size(), QSize(320, 240));
    // Each corner of the area shows the corner of the badge.
    QVERIFY(Near(shown.pixel(2, 2), placeholder.pixel(0, 0), 8));
    QVERIFY(Near(shown.pixel(317, 2), placeholder.pixel(31, 0), 8));
    QVERIFY(Near(shown.pixel(2, 237), placeholder.pixel(0, 31), 8));
    QVERIFY(Near(shown.pixel(317, 237), placeholder.pixel(31, 31), 8));
    QVERIFY(!Near(shown.pixel(2, 2), shown.pixel(2, 237), 40)); // a picture, not a plain area
}

void TestMainWindow::menu_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Aufnahmeffnen1") << "Datei" << "Aufnahmeffnen1" << "Aufnahme(n) öffnen";
    QTest::newRow("Beenden1") << "Datei" << "Beenden1" << "Beenden";
    QTest::newRow("COM1") << "Aufnahme" << "COM1" << "COM-Einstellungen";
    QTest::newRow("COMschlieen1") << "Aufnahme" << "COMschlieen1" << "COM-Port schließen";
    QTest::newRow("Listenansicht1") << "Aufnahme" << "Listenansicht1" << "Listenansicht I/O";
}

void TestMainWindow::menu()
{
    QFETCH(QString, menu);
    QFETCH(QString, name);
    QFETCH(QString, caption);

    QCOMPARE(Form1->menuBar(), Form1->MainMenu1);
    QCOMPARE(Form1->MainMenu1->objectName(), QStringLiteral("MainMenu1"));
    QStringList titles;
    for (QAction *a : Form1->MainMenu1->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"Datei", "Aufnahme"}));

    QMenu *m = menu == QLatin1String("Datei") ? Form1->Datei1 : Form1->Aufnahme1;
    QCOMPARE(m->title(), menu);
    auto *action = Form1->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QVERIFY(m->actions().contains(action));
}

void TestMainWindow::openItemRunsConversion()
{
    QString title, filter;
    Form1->OpenDialog1->Title = QStringLiteral("old");
    Form1->OpenDialog1->Filter = QStringLiteral("*.txt");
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
}

void TestMainWindow::comSettingsOnlyWhenDisconnected_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("disconnected") << false;
    QTest::newRow("connected") << true;
}

void TestMainWindow::comSettingsOnlyWhenDisconnected()
{
    QFETCH(bool, connected);
    Form3->hide();
    Form2->CheckBox1->setChecked(connected);
    Form1->COM1->trigger();
    QCOMPARE(Form3->isVisible(), !connected);
    QVERIFY(!Form3->isModal());
    Form3->hide();
    Form2->CheckBox1->setChecked(false);
}

void TestMainWindow::listViewShowsLinkWindow()
{
    Form2->hide();
    Form1->Listenansicht1->trigger();
    QVERIFY(Form2->isVisible());
    Form2->hide();
}

void TestMainWindow::closePortAndCloseWindowDisconnect()
{
    QSignalSpy disconnects(Form2->Button3, &QPushButton::clicked);
    Form1->COMschlieen1->trigger();
    QCOMPARE(disconnects.size(), 1);

    Form1->show();
    QVERIFY(Form1->close());
    QCOMPARE(disconnects.size(), 2);
    Form1->show();
}

void TestMainWindow::quitEndsAtOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output");
    // Closing the window shows what FormClose leaves behind; "Beenden"
    // must leave none of it.
    QTest::newRow("close window") << "close" << 3 << QStringList{"running", "disconnect", "after", "loop ended"};
    QTest::newRow("Beenden") << "beenden" << 0 << QStringList{"running"};
}

void TestMainWindow::quitEndsAtOnce()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);
    const QStringList lines = QString::fromLatin1(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, output);
}

void TestMainWindow::runConversion(bool binary, std::optional<QString> chosen)
{
    Form1->CheckBox8->setChecked(binary);
    Form1->OpenDialog1->SetChooser([this, chosen](const TOpenDialog &) {
        ++m_dialogRuns;
        return chosen;
    });
    Form1->Button1->click();
}

void TestMainWindow::convertConfirmedFile_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QList<QByteArray>>("pictures");
    QTest::addColumn<QColor>("shown"); // invalid: an empty picture

    const QByteArray red = picture(Qt::red), green = picture(Qt::green), blue = picture(Qt::blue);
    QTest::newRow("text, three blocks") << false << hexBlock(red) + hexBlock(green) + hexBlock(blue)
                                        << QList<QByteArray>{red, green, blue} << QColor(Qt::blue);
    QTest::newRow("binary, three blocks") << true << rawBlock(red) + rawBlock(green) + rawBlock(blue)
                                          << QList<QByteArray>{red, green, blue} << QColor(Qt::blue);
    QTest::newRow("binary, last block no picture")
        << true << rawBlock(red) + rawBlock(green) + rawBlock("kein Bild")
        << QList<QByteArray>{red, green, "kein Bild"} << QColor(Qt::green);
    QTest::newRow("binary, last block empty") << true << rawBlock(red) + rawBlock({})
                                              << QList<QByteArray>{red, {}} << QColor();
    QTest::newRow("text file read as binary") << true << hexBlock(red)
                                              << QList<QByteArray>{hexBlock(red).mid(7, hexBlock(red).size() - 14)}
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

    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|')));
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
    QVERIFY(writtenPictures().isEmpty());
    QVERIFY(m_messages.isEmpty());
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
    QCOMPARE(writtenPictures(), (QList<QByteArray>{red, green, green, red}));
    QCOMPARE(Form1->OpenDialog1->FileName, name);
    QCOMPARE(Form1->Memo1->Text(), loaded); // the buffer keeps what it held
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::red));
}

void TestMainWindow::cancelInTextModeConvertsBuffer()
{
    const QByteArray green = picture(Qt::green);
    Form1->Memo1->SetText(QByteArray("Empfangen: ") + hexBlock(green));
    runConversion(false, std::nullopt);
    QCOMPARE(writtenPictures(), QList<QByteArray>{green});
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::green));
}

void TestMainWindow::textLoadNormalisesLineBreaks()
{
    // A byte of value 0 is dropped, and what follows it stays.
    static const char bytes[] = "CAM_B\nFF D8 \n\rFF D9 \rCAM_\0E\0tail";
    writeFile(QStringLiteral("a.txt"), QByteArray(bytes, sizeof bytes - 1));
    runConversion(false, QDir::current().filePath(QStringLiteral("a.txt")));
    QCOMPARE(Form1->Memo1->Text(), QByteArray("CAM_B\r\nFF D8 \r\n\r\nFF D9 \r\nCAM_Etail"));
    QCOMPARE(writtenPictures(), QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9")});
}

void TestMainWindow::unopenableFileEndsCommand_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    const QString missing = QDir::current().filePath(QStringLiteral("fehlt.txt"));
    const QString notOpened = QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(missing);
    QTest::newRow("text, missing") << false << missing << notOpened;
    QTest::newRow("binary, missing") << true << missing << notOpened;
#if defined(Q_OS_LINUX)
    // Every read of it fails with an input/output error: a read that fails
    // is no end of the file, and no part of it is converted.
    const QString failing = QStringLiteral("/proc/self/mem");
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
    Form1->Memo1->SetText(hexBlock(picture(Qt::red)));
    runConversion(binary, file);
    QCOMPARE(m_messages, QStringList{message});
    QVERIFY(writtenPictures().isEmpty());
    QCOMPARE(Form1->Memo1->Text(), hexBlock(picture(Qt::red)));
}

void TestMainWindow::nothingShownWhenUnchecked()
{
    const QByteArray red = picture(Qt::red);
    writeFile(QStringLiteral("a.bin"), rawBlock(red));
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
    Form1->Edit2->setText(saveName);
    std::uint32_t stamps[] = {10000u, 4000000000u, 10001u};
    int call = 0;
    platform::SetTickSource([&] { return stamps[std::min(call++, 2)]; });

    const QByteArray red = picture(Qt::red), green = picture(Qt::green), blue = picture(Qt::blue);
    writeFile(QStringLiteral("a.bin"), rawBlock(red) + rawBlock(green) + rawBlock(blue));
    Form1->Image1->SetPicture(m_before);
    runConversion(true, QDir::current().filePath(QStringLiteral("a.bin")));

    QCOMPARE(m_messages, QStringList{QStringLiteral("Datei %1_4000000000.jpg kann nicht erstellt werden.").arg(saveName)});
    QCOMPARE(writtenPictures(), QList<QByteArray>{red});
    QVERIFY(Near(Form1->Image1->Picture().pixel(1, 1), Qt::red));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, argv[2]);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
