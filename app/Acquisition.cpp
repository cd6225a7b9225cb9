// Device command sequences, the live capture cycle and scheduled capture:
// the acquisition handlers of the main window.

#include "Unit1.h"

#include "link/Unit2.h"
#include "platform/Controls.h"
#include "platform/Errors.h"
#include "platform/Fields.h"
#include "platform/Ticks.h"

#include <QFile>

#include <string>
#include <typeinfo>

namespace {

// Puts the line into the link's outgoing line, connects if needed, sends.
// A connect that fails leaves the sequence at that step.
void SendCommand(const QByteArray &line)
{
    Form2->Edit1->setText(QString::fromLatin1(line));
    platform::Click(Form2->Button1);
    platform::Click(Form2->Button5);
}

// A field's text as the bytes that go out on the line.
QByteArray LineText(const QLineEdit *edit)
{
    return edit->text().toLatin1();
}

// The interval field takes whole minutes whose milliseconds fit 32 bits.
constexpr std::int32_t MinIntervalMinutes = 1;
constexpr std::int32_t MaxIntervalMinutes = 35791;

} // namespace

// --- Command sequences -----------------------------------------------------

void TForm1::Button3Click()
{
    SendCommand("AT");
    platform::Sleep(1000);
    SendCommand("ATD " + LineText(Edit1));
}

void TForm1::Button4Click()
{
    SendCommand(CheckBox2->isChecked() ? "CONBE" : "CONBA");
    platform::Sleep(1000);
    SendCommand(CheckBox3->isChecked() ? "CONSD" : "CONSI");
    platform::Sleep(1000);
    SendCommand(CheckBox4->isChecked() ? "CONRH" : "CONRL");
    platform::Sleep(1000);
    SendCommand(CheckBox8->isChecked() ? "CONDB" : "CONDH");
    platform::Sleep(1000);
    SendCommand("BILD");
}

void TForm1::Button2Click()
{
    SendCommand("BILDE");
    platform::Sleep(3000);
    SendCommand(LineText(Edit4));
}

// --- Live capture cycle ----------------------------------------------------

void TForm1::Timer1Timer()
{
    // Copies only what the link received since the last tick.
    Memo1->Follow(*Form2->Memo1);
    platform::Click(Button6);
}

void TForm1::Button6Click()
{
    decode::LiveOptions options;
    options.raw = CheckBox7->isChecked();
    options.saveName = platform::FileNameBytes(Edit2->text());
    options.removeIncomplete = true;

    // The scan goes on where the last one stopped while the text has only
    // grown; any other change of it starts from the beginning.
    if (Memo1->Edits() != m_liveEdits) {
        m_liveProgress.Reset();
        m_liveEdits = Memo1->Edits();
    }

    bool handedOver = false;
    try {
        const bool written =
            decode::LiveScan(Memo1->View(), options,
                             [this](const std::string &fileName, std::string_view bytes) {
                                 m_liveFailure.clear();
                                 LastPictureName = QFile::decodeName(QByteArray::fromStdString(fileName));
                                 LastPictureSize = qsizetype(bytes.size());
                                 BytesAtLastPicture = Form2->BytesReceived;
                                 ShowPictureFile(fileName);
                                 // Painted now, not when the loop gets round
                                 // to it: on a line gone quiet after the block,
                                 // each poll holds the thread for up to 380 ms.
                                 if (Image1->isVisible())
                                     Image1->repaint();
                             },
                             [this, &handedOver] {
                                 handedOver = true;
                                 AfterImage();
                             },
                             m_liveProgress);
        // No block waiting: whatever failed before is over.
        if (!written)
            m_liveFailure.clear();
    } catch (const platform::EPlatformError &e) {
        if (handedOver)
            throw; // a fault of the chain, shown as it comes
        // The block stays in the received text and is tried again at every
        // tick; its failure is shown once while it lasts. The file name in
        // the message carries a new stamp at every try, so the failure is
        // known by its kind and the save name.
        const std::string failure = std::string(typeid(e).name()) + '\n' + options.saveName;
        if (failure == m_liveFailure)
            return;
        m_liveFailure = failure;
        throw;
    }
}

void TForm1::AfterImage()
{
    Form2->Memo1->Clear();
    if (CheckBox9->isChecked()) {
        // The number wraps like the 32-bit integer it is held in.
        const std::int32_t number = platform::FieldNumber(Edit4);
        const std::int32_t next = std::int32_t(std::uint32_t(number) + 1u);
        Edit4->setText(QString::number(next));
        Button2Click();
    }
    if (CheckBox6->isChecked() && !CheckBox5->isChecked())
        platform::Click(Form2->Button3);
    if (CheckBox7->isChecked())
        Button4Click();
}

// --- Scheduled capture and the option interlocks ---------------------------

void TForm1::CheckBox6Click()
{
    if (CheckBox6->isChecked()) {
        Button3->hide();
        Button4->hide();
        CheckBox7->setChecked(false);
        const std::int32_t minutes = platform::FieldNumber(Edit3);
        if (minutes < MinIntervalMinutes || minutes > MaxIntervalMinutes)
            throw platform::EMessage("'" + Edit3->text().toStdString() + "' ist kein gültiges Intervall: erlaubt sind "
                                     + std::to_string(MinIntervalMinutes) + " bis "
                                     + std::to_string(MaxIntervalMinutes) + " Minuten");
        Timer2->SetInterval(std::uint32_t(minutes) * 60000u);
        Timer2->SetEnabled(true);
    } else {
        Button4->show();
        Button3->show();
        Timer2->SetEnabled(false);
    }
}

void TForm1::CheckBox7Click()
{
    if (!CheckBox7->isChecked())
        return;
    CheckBox5->setChecked(true);
    CheckBox6->setChecked(false);
    Timer2->SetEnabled(false);
}

void TForm1::CheckBox5Click()
{
    // "ohne Reconnect" stays on while "Fortlaufend" is on.
    if (CheckBox7->isChecked())
        CheckBox5->setChecked(true);
}

void TForm1::Timer2Timer()
{
    Form2->Memo1->Clear();
    if (!CheckBox5->isChecked() && !CheckBox7->isChecked()) {
        Button3Click();
        platform::Sleep(30000);
    }
    Button4Click();
}
