/*
 * Keeps the capture state as plain values and works out each answer when asked, from the tick,
 * byte count or time handed in. A request stores its tick and byte count as a baseline, and
 * Picture() only compares with it, so a picture already called missed can turn back to coming. A
 * new sequence or a written picture drops the request.
 */
#include "AcquisitionState.h"

#include <algorithm>

void AcquisitionState::SequenceBegun()
{
    m_awaited.reset();
}

void AcquisitionState::StepNoted(const QString &step, std::uint32_t now, std::uint32_t waitMs)
{
    m_step = step;
    m_waitEnds = waitMs ? std::optional<std::uint32_t>(now + waitMs) : std::nullopt;
}

void AcquisitionState::SequenceEnded()
{
    m_step.clear();
    m_waitEnds.reset();
}

std::optional<std::uint32_t> AcquisitionState::WaitSecondsLeft(std::uint32_t now) const
{
    if (!m_waitEnds)
        return std::nullopt;
    // The difference as a signed count: a wait that is over is over also
    // where the tick count has wrapped in between.
    const std::int32_t left = std::int32_t(*m_waitEnds - now);
    // Rounded up: 1 ms left gives (1 + 999) / 1000 = 1, so 0 appears only when the wait is over.
    return left > 0 ? (std::uint32_t(left) + 999u) / 1000u : 0u;
}

void AcquisitionState::PictureRequested(const Request &request, std::uint32_t now, quint64 bytesReceived)
{
    SequenceEnded();
    m_awaited = request;
    m_requestTick = now;
    m_bytesAtRequest = bytesReceived;
}

void AcquisitionState::PictureCame(quint64 bytesReceived)
{
    m_awaited.reset();
    m_bytesAtLastPicture = bytesReceived;
}

AcquisitionState::PictureWait AcquisitionState::Picture(std::uint32_t now, quint64 bytesReceived,
                                                        std::uint32_t lastByteTick) const
{
    PictureWait wait;
    if (!m_awaited)
        return wait;
    wait.request = *m_awaited;
    wait.bytes = bytesReceived - std::min(m_bytesAtRequest, bytesReceived);
    // Without a byte since the request, the silence counts from the request: the last byte's tick
    // is older and could make a fresh request look missed at once.
    const std::uint32_t quiet = now - (wait.bytes ? lastByteTick : m_requestTick);
    if (quiet >= PictureTimeoutMs)
        wait.state = m_awaited->series ? Awaiting::SeriesEnded : Awaiting::Missed;
    else
        wait.state = wait.bytes ? Awaiting::Data : Awaiting::NoData;
    return wait;
}

quint64 AcquisitionState::BytesSinceLastPicture(quint64 bytesReceived) const
{
    return bytesReceived - std::min(m_bytesAtLastPicture, bytesReceived);
}

void AcquisitionState::CaptureScheduled(const QDateTime &now, qint64 intervalMs)
{
    m_nextCapture = now.addMSecs(intervalMs);
}

void AcquisitionState::ScheduleStopped()
{
    m_nextCapture = QDateTime();
}
