#include "StatusLine.h"

#include "Unit1.h"
#include "link/Unit2.h"
#include "platform/Ticks.h"

#include <QLocale>
#include <QStatusBar>

StatusLine::StatusLine(TForm1 *form) : QObject(form), m_form(form), m_label(new QLabel)
{
    m_label->setObjectName(QStringLiteral("StatusLine"));
    form->statusBar()->setSizeGripEnabled(false);
    form->statusBar()->addWidget(m_label, 1);
    connect(&m_timer, &QTimer::timeout, this, &StatusLine::Refresh);
    m_timer.start(500);
    m_sampleTick = platform::GetTickCount();
    Refresh();
}

void StatusLine::Refresh()
{
    if (!Form2) {
        m_label->setText(QStringLiteral("Nicht verbunden"));
        return;
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::uint32_t now = platform::GetTickCount();

    // The rate over the time since the last sample, smoothed a little.
    const std::uint32_t elapsed = now - m_sampleTick;
    if (elapsed >= 1000 || Form2->BytesReceived < m_sampleBytes) {
        const quint64 got = Form2->BytesReceived >= m_sampleBytes ? Form2->BytesReceived - m_sampleBytes : 0;
        const double rate = elapsed ? double(got) * 1000.0 / elapsed : 0.0;
        m_rate = m_rate == 0 ? rate : 0.5 * m_rate + 0.5 * rate;
        m_sampleBytes = Form2->BytesReceived;
        m_sampleTick = now;
    }

    QStringList parts;
    const bool connected = Form2->CheckBox1->isChecked();
    if (!connected)
        parts << QStringLiteral("Nicht verbunden");
    else if (Form2->DeviceMissing())
        parts << QStringLiteral("%1 unterbrochen – warte auf das Gerät").arg(Form2->PortTitle);
    else
        parts << QStringLiteral("%1 verbunden").arg(Form2->PortTitle);

    const quint64 sinceBytes = Form2->BytesReceived - qMin(m_form->BytesAtLastPicture, Form2->BytesReceived);
    parts << QStringLiteral("%1 B seit letztem Bild, %2 B/s")
                 .arg(german.toString(sinceBytes), german.toString(qRound64(m_rate)));
    if (Form2->BytesReceived > 0)
        parts << QStringLiteral("letztes Byte vor %1 s").arg((now - Form2->LastByteTick) / 1000);
    if (!m_form->LastPictureName.isEmpty())
        parts << QStringLiteral("Bild %1 (%2 B)")
                     .arg(m_form->LastPictureName, german.toString(m_form->LastPictureSize));
    m_label->setText(parts.join(QStringLiteral(" | ")));
}
