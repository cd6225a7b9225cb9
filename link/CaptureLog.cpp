/*
 * Passes received bytes to the current capture file and keeps the recording going when that file
 * can take no more. Begin() makes a file, Append() feeds it and moves to a new one when the
 * largest file size is reached, and End() closes it or parks it for RetryUnfinished() while bytes
 * still wait for room. Positions given to FilePlace() count from Begin() across such a move, with
 * m_base as the start of the current file.
 */
#include "CaptureLog.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Ticks.h"

#include <QCoreApplication>
#include <QLocale>

#include <cerrno>

CaptureLog::CaptureLog()
{
    // The program's windows stay until the process ends; the files are
    // closed when the application quits.
    if (QCoreApplication *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_quitWatch, [this] { closeAll(); });
}

void CaptureLog::Begin(std::uint32_t stamp)
{
    // Create() may throw; the members then keep their earlier values.
    m_current = CaptureFile::Create(stamp);
    m_fileName = m_current->FileName();
    m_base = 0;
    m_droppingTold = false;
}

void CaptureLog::Discard()
{
    if (m_current)
        m_current->CloseAndRemoveIfEmpty();
    m_current.reset();
}

bool CaptureLog::Append(const QByteArray &bytes)
{
    if (!m_current)
        return true;
    bool written = m_current->Append(bytes);
    // Waiting can't help a file at its largest size, unlike a full disk, where the bytes just stay
    // held back.
    if (!written && m_current->AtLargestSize()) {
        continueInNewFile();
        // The empty call retries what is held back, in whichever file is current now, and so gives
        // the final result.
        written = m_current->Append(QByteArray());
    }
    noteDropping();
    return written;
}

void CaptureLog::noteDropping()
{
    // Only a change is told: one notice when dropping starts, one when it ends.
    if (m_current->Dropping() == m_droppingTold)
        return;
    m_droppingTold = m_current->Dropping();
    const QLocale german(QLocale::German, QLocale::Germany);
    // The default bound, 256 << 20, reads "256 MiB"; one below 1 MiB would shift to 0, so it is
    // given in bytes.
    const QString notice =
        m_droppingTold
            ? QStringLiteral("Mitschnitt %1: %2; %3 warten schon auf Platz, weitere empfangene Bytes fehlen im "
                             "Mitschnitt ab Byte %4, bis wieder Platz ist; die Bilder werden weiter erfasst")
                  .arg(m_current->FileName(),
                       QString::fromStdString(platform::SystemReason(m_current->LastError() ? m_current->LastError()
                                                                                             : ENOSPC)),
                       CaptureFile::Bound() >= (qint64(1) << 20)
                           ? QStringLiteral("%1 MiB").arg(german.toString(CaptureFile::Bound() >> 20))
                           : QStringLiteral("%1 Bytes").arg(german.toString(CaptureFile::Bound())),
                       german.toString(m_current->GapAt()))
            : QStringLiteral("Mitschnitt %1 wird wieder geschrieben; es fehlen %2 Bytes ab Byte %3")
                  .arg(m_current->FileName(), german.toString(m_current->GapLength()),
                       german.toString(m_current->GapAt()));
    m_notice = m_notice.isEmpty() ? notice : m_notice + QLatin1Char('\n') + notice;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> CaptureLog::FilePlace(std::uint64_t start,
                                                                            std::uint64_t end) const
{
    // Must precede the unsigned subtraction, which would wrap. With m_base 1000, bytes 1200 to
    // 1300 are 200 to 300 of this file, or 150 to 250 if 50 were dropped before them.
    if (!m_current || start < m_base)
        return std::nullopt;
    const auto place = m_current->FilePlace(qint64(start - m_base), qint64(end - m_base));
    if (!place)
        return std::nullopt;
    return std::pair{std::uint64_t(place->first), std::uint64_t(place->second)};
}

void CaptureLog::continueInNewFile()
{
    std::unique_ptr<CaptureFile> next;
    QString why;
    try {
        next = CaptureFile::Create(platform::GetTickCount());
    } catch (const platform::EPlatformError &e) {
        why = QString::fromUtf8(e.what());
    }
    const QString full = m_current->FileName();
    const QString reason = QString::fromStdString(platform::SystemReason(EFBIG));
    if (!next) {
        // The bytes stay held back in the full file; told once, and tried
        // again with each write.
        if (m_fullTold)
            return;
        m_fullTold = true;
        m_notice = QStringLiteral("Mitschnitt %1 hat die größte Dateigröße, die das Dateisystem erlaubt (%2), "
                                  "und ein neuer Mitschnitt kann nicht angelegt werden: %3")
                       .arg(full, reason, why.replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return;
    }
    // Taking the held-back bytes first lowers Streamed(): of 1000 bytes with 200 held back, m_base
    // rises by 800, and the new file counts the 200 as its own.
    next->Append(m_current->TakeHeldBack());
    m_base += quint64(m_current->Streamed());
    m_current->Close();
    m_current = std::move(next);
    m_fileName = m_current->FileName();
    m_fullTold = false;
    m_notice = QStringLiteral("Mitschnitt %1 hat die größte Dateigröße, die das Dateisystem erlaubt (%2); "
                              "die Aufnahme geht in %3 weiter")
                   .arg(full, reason, m_fileName);
}

bool CaptureLog::End()
{
    if (!m_current)
        return true;
    if (!m_current->Append(QByteArray())) {
        // The file stays open with its held-back bytes, and m_current is empty for the next
        // Begin().
        m_unfinished.push_back(std::move(m_current));
        return false;
    }
    m_current->Close();
    m_current.reset();
    return true;
}

bool CaptureLog::RetryUnfinished()
{
    // The test itself does the writing; a file leaves the list once nothing waits.
    std::erase_if(m_unfinished, [](const std::unique_ptr<CaptureFile> &file) {
        if (!file->Append(QByteArray()))
            return false; // still no room
        file->Close();
        return true;
    });
    // True means that files are still waiting, the opposite sense of End().
    return !m_unfinished.empty();
}

void CaptureLog::closeAll()
{
    // Each file tries what it holds back a last time as it closes.
    m_current.reset();
    m_unfinished.clear();
}
