/*
 * Builds the thumbnail window and ties a list view to a PictureModel, so that the picture that is
 * current in the list decides what the side panel shows. A change of folder, filter or rows leads
 * to the list's current index; its currentChanged signal calls current(), which decodes the
 * picture into m_large and lets showLarge() scale it to the label. Films and menu entries take
 * file names or paths rather than model indexes, since rows move when pictures arrive or leave,
 * and they report through the Message label. The large view is steered from here too, by moving
 * the list's current row and handing over the path.
 */
#include "Overview.h"

#include "FilmDialog.h"
#include "PictureView.h"

#include "overview/Thumbnails.h"
#include "picture/JpegDecode.h"
#include "platform/core/SystemReason.h"

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

// The widgets are made first and the model last. The slots connected below use m_model and the
// labels without a null check, so nothing may fire them before folderShown() at the end fills the
// window.
TOverview::TOverview(const QString &folder, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Uebersicht"));
    resize(980, 640);
    FilmProgram = TFilmJob::DefaultProgram();

    Filter = new QComboBox(this);
    Filter->setObjectName(QStringLiteral("Filter"));
    // The order of the entries is part of the code: the entry's index is cast straight to
    // PictureModel::Filter when the choice changes. A new entry needs its enum value at the same
    // position.
    Filter->addItem(QStringLiteral("Alle Bilder"));
    Filter->addItem(QStringLiteral("Nur ganze Bilder (Bild)"));
    Filter->addItem(QStringLiteral("Nur die anderen"));
    Count = new QLabel(this);
    Film = new QPushButton(QStringLiteral("&Zeitraffer erstellen…"), this);
    Film->setObjectName(QStringLiteral("Film"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("&Zeigen:"), this));
    // The ampersand in "&Zeigen:" gives a key only through a buddy: Alt+Z then puts the focus on
    // the filter.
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
    // A cell holds the 4:3 icon and two text lines of the list's font, with 24 pixels spare across
    // and 16 down. A larger font makes the cells taller, but only one set before this line counts.
    List->setGridSize(QSize(ThumbnailSide + 24, ThumbnailSide * 3 / 4 + 2 * List->fontMetrics().height() + 16));
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    List->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(List, &QWidget::customContextMenuRequested, this, &TOverview::contextMenu);
    // Opened by a double click or Enter (not by `activated`, which some
    // styles give on a single click).
    connect(List, &QAbstractItemView::doubleClicked, this, &TOverview::OpenView);
    // Return and the keypad's Enter are two different keys. The widget context keeps both to the
    // list, so that Return on the filter or the film button doesn't open a picture.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *enter = new QShortcut(key, List);
        enter->setContext(Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this] { OpenView(List->currentIndex()); });
    }

    Large = new QLabel(this);
    Large->setAlignment(Qt::AlignCenter);
    Large->setMinimumSize(320, 240);
    Large->setWordWrap(true);
    // The label's size must not follow its pixmap, which is itself scaled to the label. With a
    // normal policy each new pixmap would change the size hint, and the pane could grow with the
    // picture and refuse to shrink.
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
    // Escape and Ctrl+W close the window (it stays, hidden, for the next
    // opening); so does the desktop's own key for closing, where another.
    QList<QKeySequence> closing{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // A key that is already in the list is skipped, because two shortcuts with the same key in one
    // window are ambiguous and then neither sends activated.
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closing.contains(key))
            closing << key;
    for (const QKeySequence &key : std::as_const(closing))
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);

    m_model = new PictureModel(folder, this);
    List->setModel(m_model);
    // Connected only now, as adding the first entry to the empty combo box already changed its
    // index, at a time when m_model was still null. The file name is read before SetFilter(),
    // since a row number means another picture afterwards; RowOf() then finds the picture again,
    // or gives a negative row when the filter hides it.
    connect(Filter, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QString selected = List->currentIndex().data(PictureModel::FileNameRole).toString();
        m_model->SetFilter(PictureModel::Filter(i));
        counted();
        const int row = m_model->RowOf(selected);
        if (row >= 0)
            List->setCurrentIndex(m_model->index(row));
        else
            showNewest();
    });
    // setModel() gives the list a new selection model, so this connection has to come after it.
    // Another setModel() later would leave it tied to the old one.
    connect(List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &index) { current(index); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        counted();
        // The first picture of a folder that had none is shown at once.
        if (!List->currentIndex().isValid())
            showNewest();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TOverview::counted);
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // Without a current picture the row is -1, which is below each valid from.row(), so At()
        // isn't reached. Only the text is renewed here; the large picture isn't decoded again.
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

// Shared by the constructor and SetFolder(). It reads the folder back from the model, so the model
// must have it before this is called.
void TOverview::folderShown()
{
    setWindowTitle(QStringLiteral("Übersicht – %1").arg(QDir::toNativeSeparators(m_model->Folder())));
    counted();
    showNewest();
}

void TOverview::showNewest()
{
    // Row 0 is the newest picture. Making it current reaches current() through the selection
    // model's signal; an empty model has no row to select, so current() is called directly with an
    // invalid index to put up the hint.
    if (m_model->rowCount())
        List->setCurrentIndex(m_model->index(0));
    else
        current({});
}

void TOverview::counted()
{
    const int n = m_model->rowCount();
    // One picture needs the singular; other counts, 0 included, take the plural with German
    // grouping, so 1234 gives "1.234 Bilder".
    Count->setText(n == 1 ? QStringLiteral("1 Bild")
                          : QStringLiteral("%1 Bilder").arg(QLocale(QLocale::German).toString(n)));
}

void TOverview::current(const QModelIndex &index)
{
    // Nothing is current: m_large is emptied too, or a later resize would bring the previous
    // picture back. The hint depends on whether there are rows to choose from.
    if (!index.isValid()) {
        m_large = QImage();
        Large->setText(m_model->rowCount()
                           ? QStringLiteral("Ein Bild wählen")
                           : QStringLiteral("Keine Bilder im Ordner.\nNeue Bilder erscheinen hier, sobald sie "
                                            "geschrieben werden (Aufnahme oder „Aufnahme(n) öffnen“)."));
        Details->clear();
        return;
    }
    const PictureInfo &p = m_model->At(index.row());
    QString error;
    // Decoded here and now, on the thread of the window, with the size limits MaxDecodedWidth and
    // MaxDecodedHeight. The result stays in m_large so that a resize needs no second decoding.
    const JpegDecodeResult decoded = DecodeJpegFile(m_model->PathOf(p), unsigned(MaxDecodedWidth),
                                                    unsigned(MaxDecodedHeight), &error);
    m_large = decoded.image;
    QString details = PictureModel::Details(p);
    // A file that gives no picture still shows its details, with the decoder's reason on a line of
    // its own or a general sentence when the decoder gave none.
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
    // Scaled from m_large each time and not from the pixmap on show, so a window made small and
    // then large again loses no detail. A picture of 1600×1200 in a label of 640×600 becomes
    // 640×480: the width limits it and the proportions stay.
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
    // open() returns at once and leaves the event loop running, so the dialog must live on the
    // heap. Deletion on close is deferred to the event loop, which is why the accepted slot can
    // still read the dialog's fields.
    auto *dialog = new TFilmDialog(*m_model, selected, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { StartFilm(dialog->FileName->text(), dialog->Pictures(), dialog->Options()); });
    dialog->open();
}

// Starts the job and returns it while it is still to finish; the window is its parent. The button
// stays disabled until finished arrives, so a click can't start a second film meanwhile, but a
// direct call of this method isn't held back by that.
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
            // The last part is empty when nothing was skipped. With 250 frames of 1280×720 and 3
            // skipped, the text ends in "250 Bilder, 1280×720, 3 nicht lesbare übergangen".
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
        // Sent last, so a receiver finds the button enabled and Message already set.
        emit filmDone(r);
    });
    return job;
}

QStringList TOverview::pathsOf(const QStringList &fileNames) const
{
    QStringList paths;
    for (const QString &name : fileNames)
        paths << QDir(m_model->Folder()).filePath(name);
    return paths;
}

void TOverview::contextMenu(const QPoint &pos)
{
    // By the mouse: the picture under it; by the menu key: the current one.
    QModelIndex at = List->indexAt(pos);
    // pos is in the coordinates of the list's viewport, as are indexAt() and visualRect(); that is
    // why the viewport, not the list, maps it to the screen at the end.
    QPoint where = pos;
    if (!at.isValid()) {
        at = List->currentIndex();
        if (!at.isValid())
            return;
        where = List->visualRect(at).center();
    }
    QStringList names;
    // A click inside the selection acts on the whole selection. A click outside it acts on that
    // one picture, which also becomes current and so is shown large.
    if (List->selectionModel()->isSelected(at)) {
        // In the overview's order, newest first.
        QModelIndexList selected = List->selectionModel()->selectedIndexes();
        // selectedIndexes() promises no order; without sorting, copied paths would come in the
        // order of selecting.
        std::sort(selected.begin(), selected.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        for (const QModelIndex &i : std::as_const(selected))
            names << i.data(PictureModel::FileNameRole).toString();
    } else {
        List->setCurrentIndex(at);
        names << at.data(PictureModel::FileNameRole).toString();
    }
    PictureMenu(names)->popup(List->viewport()->mapToGlobal(where));
}

// Only builds the menu; contextMenu() pops it up. The entries hold copies of the names and paths,
// because they are triggered after this call has returned. The menu deletes itself when closed,
// and Menu, a QPointer, then becomes null by itself.
QMenu *TOverview::PictureMenu(const QStringList &fileNames)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("Bildmenue"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList paths = pathsOf(fileNames);
    connect(menu->addAction(QStringLiteral("Ö&ffnen")), &QAction::triggered, this,
            [this, paths] { OpenPictures(paths); });
    connect(menu->addAction(QStringLiteral("&Pfad kopieren")), &QAction::triggered, this,
            [paths] { CopyPaths(paths); });
    connect(menu->addAction(QStringLiteral("Im &Dateimanager zeigen")), &QAction::triggered, this,
            [this, paths] { ShowInFileManager(paths); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("In den Papier&korb verschieben")), &QAction::triggered, this,
            [this, fileNames] { TrashPictures(fileNames); });
    Menu = menu;
    return menu;
}

void TOverview::openByDesktop(const QString &path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    // A platform without the desktop's services (offscreen, a bare X
    // server): the freedesktop.org opener itself.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // startDetached() tells only that the opener was started, not that it found a program for the
    // file. A failure inside xdg-open therefore doesn't reach Message.
    if (!opener.isEmpty() && QProcess::startDetached(opener, {path}))
        return;
    Message->setText(QStringLiteral("%1 lässt sich nicht öffnen: kein Programm dafür gefunden (xdg-open fehlt)")
                         .arg(QDir::toNativeSeparators(path)));
}

void TOverview::OpenPictures(const QStringList &paths)
{
    for (const QString &path : paths)
        openByDesktop(path);
}

void TOverview::CopyPaths(const QStringList &paths)
{
    QStringList shown;
    for (const QString &path : paths)
        shown << QDir::toNativeSeparators(path);
    QGuiApplication::clipboard()->setText(shown.join(QLatin1Char('\n')));
}

void TOverview::ShowInFileManager(const QStringList &paths)
{
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A file manager counts as present when it is running or when the bus can start it on demand.
    // Asking first avoids a call to a service nobody offers.
    if (bus.isConnected() && bus.interface()
        && (bus.interface()->isServiceRegistered(service).value()
            || bus.interface()->activatableServiceNames().value().contains(service))) {
        QStringList uris;
        // ShowItems takes URIs, not paths: a blank in a file name has to go out as %20 and an
        // umlaut in its percent-encoded form.
        for (const QString &path : paths)
            uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        // The second argument is the startup id of the interface; it has to be there, even empty,
        // for the signature to match.
        call << uris << QString();
        // Answered at once by a file manager; its window comes on its own.
        if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    // Reached without a session bus or file manager, and also after an error or no answer within 5
    // seconds. It opens the folder alone, with no picture marked.
    openByDesktop(m_model->Folder());
}

namespace {

// Why the home trash can't take a file that lies on the home's file
// system (Qt's trash then moves it into the current folder instead):
// something that is no folder at its place, or a link. Empty when it can.
QString homeTrashRefuses(const QString &path)
{
    struct stat picture {
    }, home{};
    // Only a picture on the same device as the home folder concerns the home trash. For another
    // file system, or when either stat() fails, nothing is refused here and moveToTrash() decides.
    if (::stat(QFile::encodeName(path).constData(), &picture) != 0
        || ::stat(QFile::encodeName(QDir::homePath()).constData(), &home) != 0 || picture.st_dev != home.st_dev)
        return {};
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                          + QStringLiteral("/Trash");
    struct stat st {};
    // lstat() looks at the entry itself, so a link to a folder is still seen as a link and
    // refused. A missing trash is no obstacle and gives an empty answer.
    if (::lstat(QFile::encodeName(trash).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    // A link is reported with the system's text for ELOOP, anything else that is no folder with
    // the one for ENOTDIR.
    return QStringLiteral("Papierkorb %1: %2")
        .arg(QDir::toNativeSeparators(trash),
             QString::fromStdString(platform::SystemReason(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR)));
}

} // namespace

// Each picture is tried on its own, so one refusal doesn't stop the rest. The reasons are
// collected and shown together, giving one box however many files were refused.
void TOverview::TrashPictures(const QStringList &fileNames)
{
    QStringList refused;
    for (const QString &name : fileNames) {
        const QString path = QDir(m_model->Folder()).filePath(name);
        const QString refusal = homeTrashRefuses(path);
        if (!refusal.isEmpty()) {
            refused << QStringLiteral("%1 lässt sich nicht in den Papierkorb verschieben: %2")
                           .arg(QDir::toNativeSeparators(path), refusal);
            continue;
        }
        // Cleared so that a value left by an earlier call isn't reported as the reason. It is
        // copied right after the failure, before building the text can change it; 0 then means
        // that the system named no cause.
        errno = 0;
        if (QFile::moveToTrash(path))
            continue;
        const int error = errno;
        refused << QStringLiteral("%1 lässt sich nicht in den Papierkorb verschieben: %2")
                       .arg(QDir::toNativeSeparators(path),
                            error ? QString::fromStdString(platform::SystemReason(error))
                                  : QStringLiteral("der Papierkorb nimmt die Datei nicht an"));
    }
    // Needed also when some were refused, as the others are already gone from the folder.
    m_model->Refresh();
    if (refused.isEmpty())
        return;
    Message->setText(refused.join(QLatin1Char(' ')));
    // Not modal: capture goes on beneath it.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Papierkorb"), refused.join(QLatin1Char('\n')),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void TOverview::OpenView(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (!View) {
        // Made at the first opening and used again later, so Step is connected once for each view.
        // With 5 pictures, a step of 1 from row 4 is clamped back to 4, equals the current row and
        // does nothing: stepping stops at the ends and doesn't wrap.
        View = new TPictureView(this);
        connect(View, &TPictureView::Step, this, [this](int delta) {
            const int row = std::clamp(List->currentIndex().row() + delta, 0, m_model->rowCount() - 1);
            if (row >= 0 && row != List->currentIndex().row())
                showInView(row);
        });
    }
    // Shown first, so that the picture is placed in the window's room.
    View->show();
    showInView(index.row());
    View->raise();
    View->activateWindow();
    View->Area->setFocus();
}

void TOverview::showInView(int row)
{
    // The list moves along with the view, so that the next Step counts from this picture. It also
    // makes current() decode the picture for the side panel, besides the view's own full decoding.
    // Row 0 of 12 is shown as "1 von 12".
    List->setCurrentIndex(m_model->index(row));
    const QLocale de(QLocale::German);
    View->ShowPicture(m_model->PathOf(m_model->At(row)),
                      QStringLiteral("%1 von %2").arg(de.toString(row + 1), de.toString(m_model->rowCount())));
}
