#include "CaptureLog.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Ticks.h"

#include <QCoreApplication>

CaptureLog::CaptureLog()
{
    // The program's windows stay until the process ends; the files are
    // closed when the application quits.
    if (QCoreApplication *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_quitWatch, [this] { closeAll(); });
}

void CaptureLog::Begin(std::uint32_t stamp)
{
    m_current = CaptureFile::Create(stamp);
    m_fileName = m_current->FileName();
    m_base = 0;
}

void CaptureLog::Discard()
{
    if (m_current)
        m_current->CloseAndRemoveIfEmpty();
    m_current.reset();
}

bool CaptureLog::Append(const QByteArray &bytes)
{
    if (!m_current || m_current->Append(bytes))
        return true;
    if (!m_current->AtLargestSize())
        return false;
    continueInNewFile();
    return m_current->Append(QByteArray());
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
    next->Append(m_current->TakeHeldBack());
    m_base += quint64(m_current->Written());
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
        m_unfinished.push_back(std::move(m_current));
        return false;
    }
    m_current->Close();
    m_current.reset();
    return true;
}

bool CaptureLog::RetryUnfinished()
{
    std::erase_if(m_unfinished, [](const std::unique_ptr<CaptureFile> &file) {
        if (!file->Append(QByteArray()))
            return false; // still no room
        file->Close();
        return true;
    });
    return !m_unfinished.empty();
}

void CaptureLog::closeAll()
{
    // Each file tries what it holds back a last time as it closes.
    m_current.reset();
    m_unfinished.clear();
}
