#pragma once
// What the acquisition handlers are doing and waiting for, and what that
// means at a given moment: the step of the running command sequence and the
// seconds left of its wait; the picture asked for, and whether it is still
// to come, has been missed, or ended a download series by not coming; the
// next scheduled capture; the bytes since the last live picture. The
// handlers (Acquisition.cpp) tell it what they do; the status line asks it
// and only words the answers. Plain Qt Core: ticks, clock times and the
// link's byte counts are handed in, nothing here reads a clock, a window or
// the link.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

class AcquisitionState {
public:
    // No block within this time after a request, nor after the last byte
    // that came since, and the picture is taken as not coming.
    static constexpr std::uint32_t PictureTimeoutMs = 30000;

    // --- The running command sequence

    // A sequence begins: the picture asked for before is awaited no more.
    void SequenceBegun();
    // The sequence is at `step`; it is a wait of `waitMs` from tick `now`
    // (0: no wait).
    void StepNoted(const QString &step, std::uint32_t now, std::uint32_t waitMs = 0);
    // The sequence has ended, however it ended: no step is under way.
    void SequenceEnded();
    // The step under way; empty between sequences.
    const QString &Step() const { return m_step; }
    // The whole seconds left of the step's wait at tick `now`, rounded up,
    // 0 once it is over; none while the step is no wait.
    std::optional<std::uint32_t> WaitSecondsLeft(std::uint32_t now) const;

    // --- The picture asked for

    struct Request {
        QString name;        // as the status line names it: "DOWNLOAD Bild 4", "BILD"
        QString picture;     // the picture a download asks for ("Bild 4"); empty for "BILD"
        bool series = false; // a download of a series: when its picture does not come, the series ends
    };
    // The last line of a sequence asked for a picture at tick `now`, with
    // the link's byte count then. The sequence's step is over with it.
    void PictureRequested(const Request &request, std::uint32_t now, quint64 bytesReceived);
    // A live picture was written: the request is answered, and the bytes
    // since the last picture are counted from the link's count now.
    void PictureCame(quint64 bytesReceived);

    enum class Awaiting {
        Nothing,     // no picture asked for, or it came
        NoData,      // asked for, nothing came yet
        Data,        // asked for, bytes are coming
        Missed,      // nothing came for PictureTimeoutMs: the picture is not coming
        SeriesEnded, // as Missed, for a download of a series: the series has ended
    };
    struct PictureWait {
        Awaiting state = Awaiting::Nothing;
        Request request;   // the request it is about (any state but Nothing)
        quint64 bytes = 0; // received since the request
    };
    // What has become of the picture asked for, at tick `now`, from the
    // link's byte count and the tick of its last byte. It is missed when
    // nothing came for the time-out since the request, or since the last
    // byte that came after it: a slow line that is still sending is given
    // its time. A byte that comes later makes it coming again.
    PictureWait Picture(std::uint32_t now, quint64 bytesReceived, std::uint32_t lastByteTick) const;
    // The bytes the link received since the last live picture (since the
    // start before the first).
    quint64 BytesSinceLastPicture(quint64 bytesReceived) const;

    // --- Scheduled capture

    // Captures are scheduled every `intervalMs`, and one was switched on or
    // taken at `now`: the next is due one interval on.
    void CaptureScheduled(const QDateTime &now, qint64 intervalMs);
    void ScheduleStopped();
    // When the next scheduled capture is due; invalid while none is.
    const QDateTime &NextCapture() const { return m_nextCapture; }

private:
    QString m_step;
    std::optional<std::uint32_t> m_waitEnds; // the tick the step's wait ends at

    std::optional<Request> m_awaited;
    std::uint32_t m_requestTick = 0;
    quint64 m_bytesAtRequest = 0;
    quint64 m_bytesAtLastPicture = 0;

    QDateTime m_nextCapture;
};
