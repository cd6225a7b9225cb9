#include "StatusLine.h"

#include "PictureFolder.h"

#include "Unit1.h"

#include "AcquisitionState.h"

#include "link/Unit2.h"
#include "platform/core/Ticks.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLocale>
#include <QStatusBar>

namespace {

// The folder part is at most this wide; a longer path loses its middle.
constexpr int FolderWidth = 180;

void setElided(QLabel *label, const QString &text, Qt::TextElideMode mode, int width)
{
    label->setText(label->fontMetrics().elidedText(text, mode, width));
    label->setToolTip(text);
}

// What is said of the picture asked for; empty while none is awaited.
QString pictureText(const AcquisitionState::PictureWait &picture, const QLocale &german)
{
    switch (picture.state) {
    case AcquisitionState::Awaiting::Nothing: break;
    case AcquisitionState::Awaiting::NoData: return QStringLiteral("%1: warte auf Daten").arg(picture.request.name);
    case AcquisitionState::Awaiting::Data:
        return QStringLiteral("%1: %2 B empfangen").arg(picture.request.name, german.toString(picture.bytes));
    case AcquisitionState::Awaiting::Missed: return QStringLiteral("%1: kein Bild gekommen").arg(picture.request.name);
    case AcquisitionState::Awaiting::SeriesEnded:
        return QStringLiteral("Serie beendet: %1 kam nicht").arg(picture.request.picture);
    }
    return {};
}

// The next scheduled capture: its time today, its day and time otherwise.
QString nextCaptureText(const QDateTime &next)
{
    return next.date() == QDate::currentDate()
               ? QStringLiteral("nächstes Bild um %1").arg(next.toString(QStringLiteral("HH:mm")))
               : QStringLiteral("nächstes Bild am %1 um %2")
                     .arg(next.toString(QStringLiteral("dd.MM.")), next.toString(QStringLiteral("HH:mm")));
}

} // namespace

StatusLine::StatusLine(TForm1 *form)
    : QObject(form), m_form(form), m_label(new QLabel), m_result(new QLabel), m_folder(new QLabel)
{
    m_label->setObjectName(QStringLiteral("StatusLine"));
    m_result->setObjectName(QStringLiteral("StatusResult"));
    m_folder->setObjectName(QStringLiteral("StatusFolder"));
    // Two lines: what the program is doing, the link and the folder above,
    // what came below. A longer text does not widen a label: it is
    // cut to fit, and shown whole as its tool tip.
    for (QLabel *label : {m_label, m_result}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
    }
    m_folder->setMaximumWidth(FolderWidth);
    auto *lines = new QWidget;
    auto *grid = new QGridLayout(lines);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    // The folder beside the first line, which is short as a rule; the
    // second, with what a conversion gave and its hint, has the whole width.
    grid->addWidget(m_label, 0, 0);
    grid->addWidget(m_folder, 0, 1);
    grid->addWidget(m_result, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    form->statusBar()->setSizeGripEnabled(false);
    form->statusBar()->addWidget(lines, 1);
    // Runs during the blocking pauses too (it is no TTimer): a wait's
    // seconds count down while the handlers stand still.
    connect(&m_timer, &QTimer::timeout, this, &StatusLine::Refresh);
    m_timer.start(RefreshMs);
    m_sampleTick = platform::GetTickCount();
    Refresh();
}

void StatusLine::Refresh()
{
    // A refresh for a noted step counts as the timer's.
    m_timer.start(RefreshMs);

    m_folderText = QStringLiteral("Bildordner: %1").arg(QDir::toNativeSeparators(CurrentPictureFolder()));
    setElided(m_folder, m_folderText, Qt::ElideMiddle, FolderWidth);

    if (!Form2) {
        m_text = QStringLiteral("Nicht verbunden");
        m_label->setText(m_text);
        m_result->clear();
        return;
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::uint32_t now = platform::GetTickCount();

    // The rate over the time since the last sample, smoothed a little.
    const std::uint32_t elapsed = now - m_sampleTick;
    if (elapsed >= 1000 || Form2->BytesReceived() < m_sampleBytes) {
        const quint64 got = Form2->BytesReceived() >= m_sampleBytes ? Form2->BytesReceived() - m_sampleBytes : 0;
        const double rate = elapsed ? double(got) * 1000.0 / elapsed : 0.0;
        m_rate = m_rate == 0 ? rate : 0.5 * m_rate + 0.5 * rate;
        m_sampleBytes = Form2->BytesReceived();
        m_sampleTick = now;
    }

    QStringList parts;
    const AcquisitionState &acquisition = m_form->Acquisition();
    if (const QString &step = acquisition.Step(); !step.isEmpty()) {
        if (const auto left = acquisition.WaitSecondsLeft(now))
            parts << QStringLiteral("%1 (%2 s)").arg(step).arg(*left);
        else
            parts << step;
    }
    if (const QString awaited = pictureText(acquisition.Picture(now, Form2->BytesReceived(), Form2->LastByteTick()),
                                            german);
        !awaited.isEmpty())
        parts << awaited;
    if (const QString arriving = m_form->ArrivingNote(); !arriving.isEmpty())
        parts << arriving;
    if (const QDateTime &next = acquisition.NextCapture(); next.isValid())
        parts << nextCaptureText(next);

    const bool connected = Form2->CheckBox1->isChecked();
    if (!connected)
        parts << QStringLiteral("Nicht verbunden");
    else if (Form2->DeviceMissing())
        parts << QStringLiteral("%1 unterbrochen – warte auf das Gerät").arg(Form2->PortTitle());
    else
        parts << QStringLiteral("%1 verbunden").arg(Form2->PortTitle());
    if (connected && !Form2->Capture().FileName().isEmpty())
        parts << QFileInfo(Form2->Capture().FileName()).fileName();
    if (Form2->ReceivedDropped() > 0)
        parts << QStringLiteral("ältere Empfangsdaten verworfen (%1 MB, im Mitschnitt erhalten)")
                     .arg(Form2->ReceivedDropped() >> 20);
    const qsizetype firstLine = parts.size();

    if (!m_form->LastResult.isEmpty())
        parts << m_form->LastResult;

    const quint64 sinceBytes = acquisition.BytesSinceLastPicture(Form2->BytesReceived());
    parts << QStringLiteral("%1 B seit letztem Bild, %2 B/s")
                 .arg(german.toString(sinceBytes), german.toString(qRound64(m_rate)));
    if (Form2->BytesReceived() > 0)
        parts << QStringLiteral("letztes Byte vor %1 s").arg((now - Form2->LastByteTick()) / 1000);

    const QString separator = QStringLiteral(" | ");
    m_text = parts.join(separator);
    setElided(m_label, parts.mid(0, firstLine).join(separator), Qt::ElideRight, m_label->width());
    // What came is shown whole; the byte counters after it give way first.
    const QString second = parts.mid(firstLine).join(separator);
    if (m_form->LastResult.isEmpty()) {
        setElided(m_result, second, Qt::ElideRight, m_result->width());
    } else {
        const QString head = m_form->LastResult + separator;
        const int rest = m_result->width() - m_result->fontMetrics().horizontalAdvance(head);
        if (rest <= m_result->fontMetrics().horizontalAdvance(QStringLiteral("0 B …"))) {
            setElided(m_result, second, Qt::ElideRight, m_result->width());
        } else {
            m_result->setText(head + m_result->fontMetrics().elidedText(second.mid(head.size()), Qt::ElideRight, rest));
            m_result->setToolTip(second);
        }
    }
}
