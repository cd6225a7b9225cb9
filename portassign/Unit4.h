#pragma once
// The window "Anschluss zuordnen": the serial devices present, the port
// numbers they stand for, and the entries of the ports folder, made and
// removed here (link/PortEntries.h). It looks again once a second while it
// is shown, so that a device plugged in or out appears or goes.

#include "link/PortEntries.h"
#include "platform/Controls.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QTreeWidget *ListView1 = nullptr; // the devices present
    QLabel *Label2 = nullptr;
    QComboBox *ComboBox1 = nullptr; // the port number, COM1 to COM19
    QPushButton *Button1 = nullptr; // "Zuordnen"
    QPushButton *Button2 = nullptr; // "Entfernen"
    QLabel *Label3 = nullptr;
    QTreeWidget *ListView2 = nullptr; // the entries of the ports folder
    QLabel *Label4 = nullptr;         // where the entries are kept
    QLabel *Label5 = nullptr;         // what the last button did
    QPushButton *Button3 = nullptr;   // "Schließen"
    platform::TTimer *Timer1 = nullptr;

    // Columns of ListView1 and ListView2.
    enum DeviceColumn { ColDevice, ColStableName, ColMaker, ColProduct, ColSerial, ColPorts };
    enum EntryColumn { ColEntryPort, ColEntryTarget, ColEntryDevice };

    void FormShow();
    void FormHide();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ListView1Change();
    void ListView2Change();
    void Timer1Timer();

    // Looks at the devices and entries again; the lists change only when
    // they did, keeping what is selected.
    void Refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void wire();
    void fillDevices();
    void fillEntries();
    void updateButtons();
    int chosenPort() const;

    // What the lists show now.
    struct Shown {
        QString folder;
        QList<SerialDevice> devices;
        QList<QList<int>> ports; // for each device, the port numbers standing for it
        QList<PortEntry> entries;
        bool operator==(const Shown &) const = default;
    };
    Shown m_shown;
    bool m_filled = false;
};

extern TForm4 *Form4;
