#include "TFolderDialog.h"

#include <QFileDialog>
#include <QWidget>

TFolderDialog::TFolderDialog(QWidget *parent) : QObject(parent), m_parent(parent) {}

bool TFolderDialog::Execute()
{
    const std::optional<QString> chosen = m_chooser ? m_chooser(*this) : runDialog();
    if (!chosen || chosen->isEmpty())
        return false;
    Directory = *chosen;
    return true;
}

std::optional<QString> TFolderDialog::runDialog()
{
    QFileDialog dialog(m_parent, Title, Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog, which speaks German with the program; a desktop's
    // dialog would follow the user's language instead.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}
