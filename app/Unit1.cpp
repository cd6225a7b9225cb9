#include "Unit1.h"

#include "StatusLine.h"
#include "link/Unit2.h"
#include "portdialog/Unit3.h"

#include "decode/Recording.h"
#include "platform/Errors.h"
#include "platform/Fields.h"
#include "platform/Guard.h"
#include "platform/Look.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLayout>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

TForm1 *Form1 = nullptr;

namespace {

QByteArray placeholderPicture()
{
    QFile file(QStringLiteral(":/bravelko/placeholder.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Datenerfassung/auswertung - Bravelko Version 2.1"));

    setFont(platform::DialogFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    setPalette(pal);
    setAutoFillBackground(true);

    createControls();
    createMenu();
    m_status = new StatusLine(this);
    Image1->LoadJpeg(placeholderPicture());

    // Fixed single border: the window keeps the size of its client area
    // plus the menu.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    setFixedSize(sizeHint());
    platform::CentreOnScreen(this);

    wireEvents();
    FormCreate();
}

void TForm1::wireEvents()
{
    platform::OnClick(Button1, this, [this] { Button1Click(); });
    platform::OnMouseClick(Memo2, this, [this] { Memo2Click(); });
    platform::OnMouseClick(Label9, this, [this] { Label9Click(); });
    platform::OnClick(Aufnahmeffnen1, this, [this] { Aufnahmeffnen1Click(); });
    platform::OnClick(Beenden1, this, [this] { Beenden1Click(); });
    platform::OnClick(COM1, this, [this] { COM1Click(); });
    platform::OnClick(COMschlieen1, this, [this] { COMschlieen1Click(); });
    platform::OnClick(Listenansicht1, this, [this] { Listenansicht1Click(); });
    platform::OnClick(Button2, this, [this] { Button2Click(); });
    platform::OnClick(Button3, this, [this] { Button3Click(); });
    platform::OnClick(Button4, this, [this] { Button4Click(); });
    platform::OnClick(Button6, this, [this] { Button6Click(); });
    platform::OnChange(CheckBox5, this, [this] { CheckBox5Click(); });
    platform::OnChange(CheckBox6, this, [this] { CheckBox6Click(); });
    platform::OnChange(CheckBox7, this, [this] { CheckBox7Click(); });
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    Timer2->SetOnTimer([this] { Timer2Timer(); });
}

void TForm1::FormCreate()
{
    Image1->Stretch = true;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    platform::Guard([this] { FormClose(); });
    event->accept();
}

void TForm1::FormClose()
{
    // Disconnecting closes the port and the capture file.
    Form2->Button3->click();
}

void TForm1::Memo2Click()
{
    Memo2->hide();
}

void TForm1::Label9Click()
{
    Memo2->show();
}

void TForm1::Aufnahmeffnen1Click()
{
    Button1->click();
}

void TForm1::Beenden1Click()
{
    // Ends the process at once, without FormClose; the operating system
    // releases the port and the capture file. Data already handed to the C
    // library is written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void TForm1::COM1Click()
{
    // The settings can't be changed while connected.
    if (!Form2->CheckBox1->isChecked())
        Form3->show();
}

void TForm1::COMschlieen1Click()
{
    Form2->Button3->click();
}

void TForm1::Listenansicht1Click()
{
    Form2->show();
}

void TForm1::ShowPictureFile(const std::string &fileName)
{
    if (CheckBox1->isChecked())
        Image1->LoadFromFile(QFile::decodeName(QByteArray::fromStdString(fileName)));
}

void TForm1::Button1Click()
{
    OpenDialog1->Filter = QStringLiteral("*.*");
    OpenDialog1->Title = QStringLiteral("Mitschnitt oeffnen.");
    // From here on no other event gets in until the command has ended.
    const bool confirmed = OpenDialog1->Execute();
    const std::string chosen = platform::FileNameBytes(OpenDialog1->FileName);

    decode::ConvertOptions options;
    options.binary = CheckBox8->isChecked();
    options.saveName = platform::FileNameBytes(Edit2->text());

    std::string binaryRecording;
    std::string_view recording;
    try {
        if (confirmed)
            Memo1->SetText(QByteArray::fromStdString(decode::LoadTextRecording(chosen)));
        if (!options.binary) {
            recording = Memo1->View();
        } else if (!chosen.empty()) {
            binaryRecording = decode::LoadBinaryRecording(chosen);
            recording = binaryRecording;
        }
    } catch (const std::bad_alloc &) {
        const QLocale german(QLocale::German, QLocale::Germany);
        throw platform::EMessage(QStringLiteral("Nicht genug Arbeitsspeicher, um die Aufnahme %1 (%2 Bytes) zu laden")
                                     .arg(OpenDialog1->FileName, german.toString(QFileInfo(OpenDialog1->FileName).size()))
                                     .toStdString());
    }

    // Showing every picture in turn leaves the last one that loads in the
    // picture area; decoding only that one gives the same result without
    // decoding all the others.
    std::vector<std::string> written;
    auto collect = [this, &written](const std::string &fileName, std::string_view) {
        if (CheckBox1->isChecked())
            written.push_back(fileName);
    };
    auto showLast = [this, &written] {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (Image1->LoadFromFile(QFile::decodeName(QByteArray::fromStdString(*it))))
                break;
    };
    try {
        decode::ConvertScan(recording, options, collect);
    } catch (...) {
        // The pictures written before the failure stay, and so does the
        // display of the last of them.
        showLast();
        throw;
    }
    showLast();
}
