/*
 * Turns JPEG data into the picture on show and paints it. A file's bytes pass through
 * LoadFromFile, LoadJpeg and ShowDecoded to SetPicture, the one place that changes m_picture and
 * asks for a repaint. A load that returns false has stopped before that step. Decoding errors do
 * not alter the result; they are worded here in German and reported after the picture is set.
 */
#include "TImage.h"
#include "picture/JpegDecode.h"

#include "platform/Guard.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>

namespace {

// The box's text for a picture that decoded with an error (with libjpeg's
// code) or was refused by the decoder's limits (with the limit).
QString decodeErrorText(const JpegDecodeResult &decoded)
{
    QString error = decoded.refusal == JpegRefusal::None ? QStringLiteral("JPEG-Fehler #%1").arg(decoded.errorCode)
                                                         : QStringLiteral("JPEG-Fehler");
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString size = QStringLiteral("%1 × %2").arg(decoded.fullSize.width()).arg(decoded.fullSize.height());
    switch (decoded.refusal) {
    case JpegRefusal::None: break;
    case JpegRefusal::SideTooLong:
        return QStringLiteral("%1: Das Bild ist %2 Bildpunkte groß und wird nicht angezeigt (höchstens %3 je Seite).")
            .arg(error, size)
            .arg(decode::MaxJpegSide);
    case JpegRefusal::TooManyPixels:
        return QStringLiteral("%1: Das Bild hat %2 Bildpunkte und wird nicht angezeigt (höchstens %3 Millionen).")
            .arg(error, size, german.toString(qulonglong(decode::MaxJpegPixels / 1000000)));
    case JpegRefusal::TooMuchMemory:
        // Megabytes are decimal and rounded to whole numbers: 52,400,000 bytes reads as "52".
        return QStringLiteral(
                   "%1: Das mehrteilig (progressiv) übertragene Bild mit %2 Bildpunkten bräuchte zum "
                   "Dekodieren %3 MB Arbeitsspeicher und wird nicht angezeigt (höchstens %4 MB).")
            .arg(error, size, german.toString(double(decoded.coefficientBytes) / 1e6, 'f', 0),
                 german.toString(double(decode::MaxJpegCoefficientBytes) / 1e6, 'f', 0));
    }
    return error;
}

} // namespace

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    // Qt must fill the background before paintEvent, which draws nothing for a null picture and
    // may leave part of the area uncovered when Stretch is off.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImage::SetPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

bool TImage::LoadFromFile(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // The suffix is lower-cased first, so "A.JPG" passes, while "a.jpg.txt" counts as "txt" and is
    // turned away unopened.
    if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LoadJpeg(file.readAll());
}

bool TImage::LoadJpeg(const QByteArray &data)
{
    // Empty data never reaches the decoder: it blanks the area and counts as a success.
    if (data.isEmpty()) {
        SetPicture(QImage());
        return true;
    }
    return ShowDecoded(DecodeJpegImage(data));
}

bool TImage::ShowDecoded(const JpegDecodeResult &decoded)
{
    if (!decoded.isJpeg)
        return false;
    SetPicture(decoded.image);
    if (decoded.Failed())
        platform::ShowErrorLater(decodeErrorText(decoded), platform::ErrorKind::Jpeg);
    return true;
}

void TImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (Stretch) {
        // Smooth when shrinking a camera picture; a small picture blown up
        // keeps its sharp pixels.
        const bool shrinking = m_picture.width() > width() || m_picture.height() > height();
        // One side larger than the area is enough: 1600 × 100 drawn into 640 × 480 is smoothed,
        // although its height grows.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, shrinking);
        // Fills the whole area, so the picture's proportions are not kept.
        painter.drawImage(rect(), m_picture);
    } else {
        painter.drawImage(QPoint(0, 0), m_picture);
    }
}
