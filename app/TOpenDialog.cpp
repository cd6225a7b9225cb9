#include "TOpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

TOpenDialog::TOpenDialog(QWidget *parent) : QObject(parent), m_parent(parent) {}

bool TOpenDialog::Execute()
{
    const std::optional<QString> chosen = m_chooser ? m_chooser(*this) : runDialog();
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

std::optional<QString> TOpenDialog::runDialog()
{
    QFileDialog dialog(m_parent, Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name may be typed; one that can't be opened is reported when the
    // file is loaded.
    dialog.setFileMode(QFileDialog::AnyFile);
    // "*.*" stands for every file, also those without an extension.
    const QString filter = Filter == QLatin1String("*.*") ? QStringLiteral("*") : Filter;
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}
