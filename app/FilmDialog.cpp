#include "FilmDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>

namespace {

const QSize filmSizes[] = {QSize(), QSize(320, 240), QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)};

} // namespace

TFilmDialog::TFilmDialog(const PictureModel &model, const QStringList &selected, QWidget *parent)
    : QDialog(parent), m_model(model), m_selected(selected)
{
    setObjectName(QStringLiteral("Zeitraffer"));
    setWindowTitle(QStringLiteral("Zeitraffer erstellen"));

    Selected = new QRadioButton(QStringLiteral("&Ausgewählte Bilder (%1)").arg(selected.size()), this);
    Range = new QRadioButton(QStringLiteral("&Zeitraum:"), this);
    From = new QDateTimeEdit(this);
    To = new QDateTimeEdit(this);
    for (QDateTimeEdit *e : {From, To}) {
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    const std::vector<PictureInfo> &all = model.All();
    if (!all.empty()) {
        From->setDateTime(all.front().Time());
        To->setDateTime(all.back().Time());
    }
    Selected->setEnabled(!selected.isEmpty());
    (selected.size() > 1 ? Selected : Range)->setChecked(true);

    Fps = new QSpinBox(this);
    Fps->setRange(1, 120);
    Fps->setValue(10);
    Size = new QComboBox(this);
    Size->addItem(QStringLiteral("wie das größte Bild"));
    for (std::size_t i = 1; i < std::size(filmSizes); ++i)
        Size->addItem(QStringLiteral("%1×%2").arg(filmSizes[i].width()).arg(filmSizes[i].height()));
    FileName = new QLineEdit(QDir(model.Folder()).filePath(QStringLiteral("Zeitraffer.mp4")), this);
    auto *browse = new QPushButton(QStringLiteral("&Durchsuchen…"), this);
    connect(browse, &QPushButton::clicked, this, &TFilmDialog::choose);

    auto *range = new QHBoxLayout;
    range->addWidget(Range);
    range->addWidget(From);
    range->addWidget(new QLabel(QStringLiteral("bis"), this));
    range->addWidget(To);
    auto *file = new QHBoxLayout;
    file->addWidget(FileName, 1);
    file->addWidget(browse);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Bilder:"), Selected);
    form->addRow(QString(), range);
    Range->setToolTip(QStringLiteral("Beide Zeiten eingeschlossen, bis zum Ende der Sekunde"));
    form->addRow(QStringLiteral("Bilder pro &Sekunde:"), Fps);
    form->addRow(QStringLiteral("&Größe:"), Size);
    auto *fileLabel = new QLabel(QStringLiteral("&Film (MP4 oder WebM):"), this);
    fileLabel->setBuddy(FileName);
    form->addRow(fileLabel, file);
    form->addRow(new QLabel(QStringLiteral("Nur ganze Bilder (Befund „Bild“), in der Zeitfolge des Journals."), this));

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Erstellen"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFilmDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFilmDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TFilmDialog::choose()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Zeitraffer speichern unter"),
                                                      FileName->text(), QStringLiteral("Film (*.mp4 *.webm)"));
    if (!name.isEmpty()) {
        FileName->setText(name);
        m_confirmed = name;
    }
}

QStringList TFilmDialog::Pictures() const
{
    QStringList pictures;
    for (const PictureInfo &p : m_model.All()) {
        if (!ForFilm(p))
            continue;
        const bool chosen = Selected->isChecked() ? m_selected.contains(p.fileName)
                                                  : p.takenMs >= From->dateTime().toMSecsSinceEpoch()
                                                        && p.takenMs <= To->dateTime().toMSecsSinceEpoch() + 999;
        if (chosen)
            pictures << m_model.PathOf(p);
    }
    return pictures;
}

FilmOptions TFilmDialog::Options() const
{
    return FilmOptions{Fps->value(), filmSizes[std::size_t(std::max(0, Size->currentIndex()))]};
}

void TFilmDialog::accept()
{
    QString why;
    const QString name = FileName->text().trimmed();
    if (!name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
        && !name.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive))
        why = QStringLiteral("Der Name des Films endet auf .mp4 oder .webm: %1").arg(name);
    else if (Pictures().isEmpty())
        why = QStringLiteral("Unter den gewählten Bildern ist kein ganzes Bild.");
    if (!why.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), why);
        return;
    }
    // The file dialog asks before it names a file that is there; a name
    // typed in is asked for here.
    if (QFileInfo::exists(name) && name != m_confirmed
        && QMessageBox::question(this, windowTitle(),
                                 QStringLiteral("%1 gibt es schon. Ersetzen?").arg(QDir::toNativeSeparators(name)))
               != QMessageBox::Yes)
        return;
    FileName->setText(name);
    QDialog::accept();
}

TFilmJob::TFilmJob(const QString &fileName, const QStringList &pictures, const FilmOptions &options, QWidget *window)
    : QObject(window)
{
    Progress = new QProgressDialog(
        QStringLiteral("Zeitraffer %1 wird geschrieben…").arg(QDir::toNativeSeparators(fileName)),
        QStringLiteral("Abbrechen"), 0, int(pictures.size()), window);
    Progress->setWindowTitle(QStringLiteral("Zeitraffer"));
    Progress->setMinimumDuration(0);
    Progress->setAutoClose(false);
    Progress->setAutoReset(false);
    Progress->setValue(0);
    connect(Progress, &QProgressDialog::canceled, this, [this] { m_cancel = true; });
    m_thread = QThread::create([this, fileName, pictures, options] {
        const FilmResult r = WriteFilm(fileName, pictures, options, [this](int done, int) {
            QMetaObject::invokeMethod(
                this,
                [this, done] {
                    if (Progress)
                        Progress->setValue(done);
                },
                Qt::QueuedConnection);
            return !m_cancel.load();
        });
        QMetaObject::invokeMethod(
            this,
            [this, r, fileName] {
                if (Progress)
                    Progress->hide();
                emit finished(r, fileName);
                deleteLater();
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
}

TFilmJob::~TFilmJob()
{
    m_cancel = true;
    m_thread->wait();
    delete m_thread;
    delete Progress;
}
