#include "TOpenDialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>

TOpenDialog::TOpenDialog(QWidget *parent) : QObject(parent), m_parent(parent) {}

void TOpenDialog::SetChooser(Chooser chooser)
{
    if (!chooser) {
        m_chooser = {};
        return;
    }
    m_chooser = [one = std::move(chooser)](const TOpenDialog &dialog) -> std::optional<QStringList> {
        if (const std::optional<QString> name = one(dialog))
            return QStringList{*name};
        return std::nullopt;
    };
}

bool TOpenDialog::Execute()
{
    const std::optional<QStringList> chosen = m_chooser ? m_chooser(*this) : runDialog();
    if (!chosen || chosen->isEmpty())
        return false;
    Files = *chosen;
    FileName = Files.front();
    return true;
}

std::optional<QStringList> TOpenDialog::runDialog()
{
    QFileDialog dialog(m_parent, Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog, which speaks German with the program; a desktop's
    // dialog would follow the user's language instead.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // One file: any name may be typed; one that can't be opened is
    // reported when the file is loaded. Several: those that are there.
    dialog.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    // "*.*" stands for every file, also those without an extension.
    const QString filter = Filter == QLatin1String("*.*") ? QStringLiteral("*") : Filter;
    QStringList filters = MoreFilters;
    if (!filter.isEmpty())
        filters.prepend(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.front());
    }
    // Wide enough for the columns of the detail view: name, size, type and
    // date each whole.
    dialog.setViewMode(QFileDialog::Detail);
    if (auto *view = dialog.findChild<QTreeView *>()) {
        // Size, type and date as wide as their texts; the name takes the rest.
        QHeaderView *header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog.resize(qMax(dialog.sizeHint().width(), DialogWidth), qMax(dialog.sizeHint().height(), DialogHeight));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}
