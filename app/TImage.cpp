#include "TImage.h"
#include "JpegDecode.h"

#include "platform/Guard.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent)
{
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
    if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LoadJpeg(file.readAll());
}

bool TImage::LoadJpeg(const QByteArray &data)
{
    if (data.isEmpty()) {
        SetPicture(QImage());
        return true;
    }
    const JpegDecodeResult decoded = DecodeJpeg(data);
    if (!decoded.isJpeg)
        return false;
    SetPicture(decoded.image);
    if (decoded.errorCode != 0)
        platform::ShowErrorLater(QStringLiteral("JPEG-Fehler #%1").arg(decoded.errorCode));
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
        painter.setRenderHint(QPainter::SmoothPixmapTransform, shrinking);
        painter.drawImage(rect(), m_picture);
    } else {
        painter.drawImage(QPoint(0, 0), m_picture);
    }
}
