#pragma once
// The file-open dialog: filter, title and the last chosen file name, which
// it keeps between runs.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget *parent = nullptr);

    QString Filter;
    QString Title;
    QString FileName; // the last confirmed name; empty until the first

    // Shows the dialog, modal, with its own event loop (timers go on).
    // Returns true and sets FileName when the user confirms a file.
    bool Execute();

    // Replaces the dialog (tests): receives the dialog's state and returns
    // the chosen name, or nothing for cancel. An empty function restores
    // the real dialog.
    using Chooser = std::function<std::optional<QString>(const TOpenDialog &dialog)>;
    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::optional<QString> runDialog();

    QWidget *m_parent;
    Chooser m_chooser;
};
