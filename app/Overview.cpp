#include "Overview.h"

#include "FilmDialog.h"

#include "overview/Thumbnails.h"
#include "picture/JpegDecode.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QSplitter>
#include <QVBoxLayout>

TOverview::TOverview(const QString &folder, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Uebersicht"));
    resize(980, 640);
    FilmProgram = TFilmJob::DefaultProgram();

    Filter = new QComboBox(this);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->addItem(QStringLiteral("Alle Bilder"));
    Filter->addItem(QStringLiteral("Nur ganze Bilder (Bild)"));
    Filter->addItem(QStringLiteral("Nur die anderen"));
    Count = new QLabel(this);
    Film = new QPushButton(QStringLiteral("&Zeitraffer erstellen…"), this);
    Film->setObjectName(QStringLiteral("Film"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("&Zeigen:"), this));
    static_cast<QLabel *>(bar->itemAt(0)->widget())->setBuddy(Filter);
    bar->addWidget(Filter);
    bar->addWidget(Count, 1);
    bar->addWidget(Film);

    List = new QListView(this);
    List->setObjectName(QStringLiteral("List"));
    List->setViewMode(QListView::IconMode);
    List->setMovement(QListView::Static);
    List->setResizeMode(QListView::Adjust);
    List->setWrapping(true);
    List->setUniformItemSizes(true);
    List->setIconSize(QSize(ThumbnailSide, ThumbnailSide * 3 / 4));
    List->setGridSize(QSize(ThumbnailSide + 24, ThumbnailSide * 3 / 4 + 2 * List->fontMetrics().height() + 16));
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    Large = new QLabel(this);
    Large->setAlignment(Qt::AlignCenter);
    Large->setMinimumSize(320, 240);
    Large->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Details = new QLabel(this);
    Details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Details->setWordWrap(true);
    Details->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *side = new QWidget(this);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(Large, 1);
    sideLayout->addWidget(Details);

    auto *split = new QSplitter(this);
    split->addWidget(List);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    Message = new QLabel(this);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(split, 1);
    layout->addWidget(Message);
    connect(Film, &QPushButton::clicked, this, &TOverview::FilmClick);

    m_model = new PictureModel(folder, this);
    List->setModel(m_model);
    connect(Filter, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QString selected = List->currentIndex().data(PictureModel::FileNameRole).toString();
        m_model->SetFilter(PictureModel::Filter(i));
        counted();
        const int row = m_model->RowOf(selected);
        if (row >= 0)
            List->setCurrentIndex(m_model->index(row));
    });
    connect(List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &index) { current(index); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TOverview::counted);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TOverview::counted);
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        const int row = List->currentIndex().row();
        if (row >= from.row() && row <= to.row())
            Details->setText(PictureModel::Details(m_model->At(row)));
    });
    folderShown();
}

void TOverview::SetFolder(const QString &folder)
{
    // The same model: it drops what it was doing for the folder before
    // without waiting for it.
    m_model->SetFolder(folder);
    folderShown();
}

void TOverview::folderShown()
{
    setWindowTitle(QStringLiteral("Übersicht – %1").arg(QDir::toNativeSeparators(m_model->Folder())));
    counted();
    current({});
}

void TOverview::counted()
{
    const int n = m_model->rowCount();
    Count->setText(n == 1 ? QStringLiteral("1 Bild")
                          : QStringLiteral("%1 Bilder").arg(QLocale(QLocale::German).toString(n)));
}

void TOverview::current(const QModelIndex &index)
{
    if (!index.isValid()) {
        m_large = QImage();
        Large->setText(m_model->rowCount() ? QStringLiteral("Ein Bild wählen")
                                           : QStringLiteral("Keine Bilder im Ordner"));
        Details->clear();
        return;
    }
    const PictureInfo &p = m_model->At(index.row());
    QString error;
    const JpegDecodeResult decoded = DecodeJpegFile(m_model->PathOf(p), unsigned(MaxDecodedWidth),
                                                    unsigned(MaxDecodedHeight), &error);
    m_large = decoded.image;
    QString details = PictureModel::Details(p);
    if (m_large.isNull())
        details += QLatin1Char('\n') + (error.isEmpty() ? QStringLiteral("Kein Bild, das sich zeigen lässt") : error);
    Details->setText(details);
    showLarge();
}

void TOverview::showLarge()
{
    if (m_large.isNull()) {
        Large->setPixmap(QPixmap());
        if (List->currentIndex().isValid())
            Large->setText(QStringLiteral("Kein Bild"));
        return;
    }
    Large->setPixmap(QPixmap::fromImage(m_large.scaled(Large->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TOverview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showLarge();
}

void TOverview::FilmClick()
{
    QStringList selected;
    for (const QModelIndex &i : List->selectionModel()->selectedIndexes())
        selected << i.data(PictureModel::FileNameRole).toString();
    auto *dialog = new TFilmDialog(*m_model, selected, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { StartFilm(dialog->FileName->text(), dialog->Pictures(), dialog->Options()); });
    dialog->open();
}

TFilmJob *TOverview::StartFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options)
{
    Film->setEnabled(false);
    Message->setText(QStringLiteral("Zeitraffer %1 wird geschrieben…").arg(QDir::toNativeSeparators(fileName)));
    auto *job = new TFilmJob(FilmProgram, fileName, pictures, options, this);
    connect(job, &TFilmJob::finished, this, [this](const FilmResult &r, const QString &name) {
        Film->setEnabled(true);
        const QString shown = QDir::toNativeSeparators(name);
        switch (r.outcome) {
        case FilmResult::Written:
            Message->setText(
                QStringLiteral("Zeitraffer %1 geschrieben: %2 Bilder, %3×%4%5")
                    .arg(shown)
                    .arg(r.frames)
                    .arg(r.size.width())
                    .arg(r.size.height())
                    .arg(r.skipped ? QStringLiteral(", %1 nicht lesbare übergangen").arg(r.skipped) : QString()));
            break;
        case FilmResult::Cancelled:
            Message->setText(QStringLiteral("Zeitraffer %1 abgebrochen, kein Film geschrieben").arg(shown));
            break;
        case FilmResult::Failed: {
            Message->setText(r.message);
            // Not modal: capture goes on beneath it.
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zeitraffer"), r.message, QMessageBox::Ok,
                                        this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
            break;
        }
        }
        emit filmDone(r);
    });
    return job;
}
