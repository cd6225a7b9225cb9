#pragma once
// The folder dialog of "Bildordner wählen…": title and the folder it
// starts in and returns.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class TFolderDialog : public QObject {
    Q_OBJECT
public:
    explicit TFolderDialog(QWidget *parent = nullptr);

    QString Title;
    QString Directory; // where the dialog starts; the chosen folder after Execute()

    // Shows the dialog, modal, with its own event loop (timers go on).
    // Returns true and sets Directory when the user confirms a folder.
    bool Execute();

    // Replaces the dialog (tests): receives the dialog's state and returns
    // the chosen folder, or nothing for cancel. An empty function restores
    // the real dialog.
    using Chooser = std::function<std::optional<QString>(const TFolderDialog &dialog)>;
    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::optional<QString> runDialog();

    QWidget *m_parent;
    Chooser m_chooser;
};
