#pragma once
// The file-open dialog: filter, title and the last chosen file name, which
// it keeps between runs; with AllowMultiSelect, several files at once.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget *parent = nullptr);

    QString Filter;          // the filter selected when the dialog opens
    QStringList MoreFilters; // offered after it ("Aufnahmen (*.txt *.bin)")
    QString Title;
    QString FileName; // the last confirmed name (the first of several); empty until the first
    bool AllowMultiSelect = false;
    QStringList Files; // the names confirmed last, in the order chosen

    // Shows the dialog, modal, with its own event loop (timers go on).
    // Returns true and sets Files and FileName when the user confirms.
    bool Execute();

    // Replaces the dialog (tests): receives the dialog's state and returns
    // the chosen names, or nothing for cancel. An empty function restores
    // the real dialog.
    using FilesChooser = std::function<std::optional<QStringList>(const TOpenDialog &dialog)>;
    void SetFilesChooser(FilesChooser chooser) { m_chooser = std::move(chooser); }
    // The same for a chooser that returns one name (either setter replaces
    // what the other set).
    using Chooser = std::function<std::optional<QString>(const TOpenDialog &dialog)>;
    void SetChooser(Chooser chooser);

    // The dialog's size on the screen, at the least.
    static constexpr int DialogWidth = 880;
    static constexpr int DialogHeight = 480;

private:
    std::optional<QStringList> runDialog();

    QWidget *m_parent;
    FilesChooser m_chooser;
};
