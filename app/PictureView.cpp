/*
 * Shows one picture in a scrollable window and keeps the zoom, the scroll position and the info
 * line in step. Keys, the wheel and Fit() end in zoomTo(), which alone changes m_zoom, resizes the
 * canvas and sets the scroll bars so that a chosen point stays in place. Two flags outlast a call:
 * m_fitted makes resizing and the next picture fit again, and m_centred keeps a new picture in the
 * middle until it is moved or zoomed. Stepping is only signalled; the receiver answers with
 * ShowPicture().
 */
#include "PictureView.h"

#include "picture/JpegDecode.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double ZoomStep = 1.25;

} // namespace

void TPictureCanvas::SetImage(const QImage &image)
{
    m_image = image;
    sized();
}

void TPictureCanvas::SetZoom(double zoom)
{
    m_zoom = zoom;
    sized();
}

// The fixed size is what the scroll area takes its ranges from, so it must follow each change of
// picture or zoom. 1920×1080 at 0.5 gives 960×540; a side never falls below 1 pixel, however small
// the zoom.
void TPictureCanvas::sized()
{
    const QSize size = m_image.isNull() ? QSize(1, 1)
                                        : QSize(std::max(1, int(std::lround(m_image.width() * m_zoom))),
                                                std::max(1, int(std::lround(m_image.height() * m_zoom))));
    setFixedSize(size);
    update();
}

void TPictureCanvas::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    // Enlarged: the pixels as they are; reduced: smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1.0);
    const QRectF shown = event->rect();
    // Only the exposed part is drawn, mapped back to picture pixels. At zoom 2, a strip from x 200
    // and 100 wide comes from x 100 and 50 wide. The whole picture is never scaled into memory.
    const QRectF source(shown.x() / m_zoom, shown.y() / m_zoom, shown.width() / m_zoom, shown.height() / m_zoom);
    painter.drawImage(shown, m_image, source);
}

TPictureView::TPictureView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Bildansicht"));
    resize(900, 700);
    Canvas = new TPictureCanvas;
    Area = new QScrollArea(this);
    // The scroll area takes ownership of the canvas, which is why it was made without a parent.
    Area->setWidget(Canvas);
    Area->setAlignment(Qt::AlignCenter);
    Area->setBackgroundRole(QPalette::Dark);
    // Wheel events go to the viewport; the filter gets them before the scroll area would scroll.
    Area->viewport()->installEventFilter(this);
    // A picture just shown stays in the middle while the window settles
    // (its scroll bars come, it is resized), until it is moved or zoomed.
    for (QScrollBar *bar : {Area->horizontalScrollBar(), Area->verticalScrollBar()}) {
        connect(bar, &QScrollBar::rangeChanged, this, [this] {
            if (m_centred)
                centre();
        });
        // actionTriggered comes from the user's scrolling, not from setValue(), so centre()
        // doesn't clear the flag by its own moves.
        connect(bar, &QScrollBar::actionTriggered, this, [this] { m_centred = false; });
    }
    Area->setFocusPolicy(Qt::StrongFocus);
    Info = new QLabel(this);
    Info->setWordWrap(true);
    Info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *hint = new QLabel(QStringLiteral("Mausrad, + und −: Zoom · 1 oder Strg+0: 100 % · F: einpassen · "
                                           "F11: Vollbild · ← →: voriges, nächstes Bild · Esc: schließen"),
                            this);
    hint->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(Area, 1);
    layout->addWidget(Info);
    layout->addWidget(hint);

    const auto key = [this](std::initializer_list<QKeySequence> keys, auto slot) {
        for (const QKeySequence &k : keys)
            connect(new QShortcut(k, this), &QShortcut::activated, this, slot);
    };
    // The middle of the viewport as a point to zoom at; the method centre() of the same name moves
    // the scroll bars instead.
    const auto centre = [this] { return Area->viewport()->rect().center(); };
    key({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus),
         QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
        [this, centre] { ZoomBy(1, centre()); });
    key({QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus),
         QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        [this, centre] { ZoomBy(-1, centre()); });
    key({QKeySequence(Qt::Key_1), QKeySequence(Qt::KeypadModifier | Qt::Key_1), QKeySequence(Qt::CTRL | Qt::Key_0)},
        [this] { SetZoom(1.0); });
    key({QKeySequence(Qt::Key_F)}, [this] { Fit(); });
    key({QKeySequence(Qt::Key_F11)}, [this] { ToggleFullScreen(); });
    key({QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::Key_Space)},
        [this] { emit Step(1); });
    key({QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Backspace)},
        [this] { emit Step(-1); });
    key({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
        // The next opening is in a window again.
        if (isFullScreen())
            showNormal();
        close();
    });
}

void TPictureView::ShowPicture(const QString &path, const QString &place)
{
    m_path = path;
    m_place = place;
    QString error;
    // The whole picture, read by the one decoder (only a regular file, its
    // open never waiting).
    const JpegDecodeResult decoded = DecodeJpegFile(path, 0, 0, &error);
    // The decoder's own message goes first. A picture with a JPEG error may still be partly there,
    // so the image is passed on below in each case and the text only explains it.
    if (error.isEmpty() && decoded.Failed())
        error = decoded.refusal != JpegRefusal::None
                    ? QStringLiteral("zu groß, um es zu zeigen")
                    : QStringLiteral("JPEG-Fehler #%1; gezeigt, so weit es sich lesen lässt").arg(decoded.errorCode);
    else if (error.isEmpty() && decoded.image.isNull())
        error = QStringLiteral("kein JPEG, das sich zeigen lässt");
    m_error = error;
    Canvas->SetImage(decoded.image);
    setWindowTitle(QStringLiteral("%1 – Bild %2").arg(QFileInfo(path).fileName(), place));
    // A fitted view stays fitted for the next picture; otherwise each picture begins at 100 %.
    // m_centred is set after SetZoom(), because zoomTo() clears it.
    if (m_fitted) {
        Fit();
    } else {
        SetZoom(1.0);
        m_centred = true;
        centre();
    }
}

void TPictureView::centre()
{
    for (QScrollBar *bar : {Area->horizontalScrollBar(), Area->verticalScrollBar()})
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
}

void TPictureView::SetZoom(double zoom)
{
    m_fitted = false;
    zoomTo(zoom, QPointF(Area->viewport()->rect().center()));
}

void TPictureView::ZoomBy(double steps, const QPoint &at)
{
    m_fitted = false;
    // Steps multiply, so as many steps back lead to the same zoom unless a limit was hit. Two
    // steps give 1.5625 times the zoom; half a notch of the wheel gives about 1.118 times.
    zoomTo(m_zoom * std::pow(ZoomStep, steps), QPointF(at));
}

void TPictureView::zoomTo(double zoom, QPointF at)
{
    zoom = std::clamp(zoom, MinZoom, MaxZoom);
    m_centred = false;
    // The picture's point under `at` stays under it.
    QScrollBar *h = Area->horizontalScrollBar();
    QScrollBar *v = Area->verticalScrollBar();
    // Uses the old zoom, so it must come before m_zoom changes. With `at` (300, 200), the canvas
    // at (-100, -50) and zoom 1, the point is (400, 250); at zoom 2 it lies at (800, 500), and the
    // bars go to 500 and 300.
    const QPointF onPicture = (at - QPointF(Canvas->pos())) / m_zoom;
    m_zoom = zoom;
    // The canvas grows before the bars are set, as setValue() cuts a value off at the range of the
    // old size.
    Canvas->SetZoom(zoom);
    const QPointF after = onPicture * zoom;
    h->setValue(int(std::lround(after.x() - at.x())));
    v->setValue(int(std::lround(after.y() - at.y())));
    told();
}

void TPictureView::Fit()
{
    const QImage &image = Canvas->Image();
    // No picture means no size to divide by; the wish to fit is kept for the next one.
    if (image.isNull()) {
        m_fitted = true;
        told();
        return;
    }
    // The room without scroll bars, so that bars now on show don't make the fit too small.
    // 1920×1080 in 900×600 gives min(0.469, 0.556), and the width decides.
    const QSize room = Area->maximumViewportSize();
    const double zoom = std::min(double(room.width()) / image.width(), double(room.height()) / image.height());
    zoomTo(zoom, QPointF(Area->viewport()->rect().center()));
    // zoomTo() has already written the info line with the old flag, hence the second told().
    m_fitted = true;
    told();
}

void TPictureView::ToggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void TPictureView::told()
{
    const QImage &image = Canvas->Image();
    QString text = QDir::toNativeSeparators(m_path);
    if (!image.isNull())
        text += QStringLiteral(" · %1×%2 · %3 %%4")
                    .arg(image.width())
                    .arg(image.height())
                    .arg(QLocale(QLocale::German).toString(m_zoom * 100, 'f', m_zoom * 100 < 10 ? 1 : 0))
                    .arg(m_fitted ? QStringLiteral(" (eingepasst)") : QString());
    text += QStringLiteral(" · Bild ") + m_place;
    if (!m_error.isEmpty())
        text += QStringLiteral("\n") + m_error;
    Info->setText(text);
}

bool TPictureView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Area->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // 120 to a notch of the wheel; a touchpad gives less.
        if (const int delta = wheel->angleDelta().y())
            ZoomBy(delta / 120.0, wheel->position().toPoint());
        // Swallowed even without a vertical turn, so the wheel never scrolls the picture.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TPictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_fitted)
        Fit();
}
