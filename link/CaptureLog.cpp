#include "CaptureLog.h"

#include <QCoreApplication>

CaptureLog::CaptureLog() : m_retry(nullptr, 1000, false)
{
    m_retry.SetOnTimer([this] { retryUnfinished(); });
    // The program's windows stay until the process ends; the files are
    // closed when the application quits.
    if (QCoreApplication *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_retry, [this] { closeAll(); });
}

void CaptureLog::Begin(std::uint32_t stamp)
{
    m_current = CaptureFile::Create(stamp);
    m_fileName = m_current->FileName();
}

void CaptureLog::Discard()
{
    if (m_current)
        m_current->CloseAndRemoveIfEmpty();
    m_current.reset();
}

bool CaptureLog::Append(const QByteArray &bytes)
{
    return !m_current || m_current->Append(bytes);
}

bool CaptureLog::End()
{
    if (!m_current)
        return true;
    if (!m_current->Append(QByteArray())) {
        m_unfinished.push_back(std::move(m_current));
        m_retry.SetEnabled(true);
        return false;
    }
    m_current->Close();
    m_current.reset();
    return true;
}

void CaptureLog::retryUnfinished()
{
    std::erase_if(m_unfinished, [](const std::unique_ptr<CaptureFile> &file) {
        if (!file->Append(QByteArray()))
            return false; // still no room
        file->Close();
        return true;
    });
    if (m_unfinished.empty())
        m_retry.SetEnabled(false);
}

void CaptureLog::closeAll()
{
    // Each file tries what it holds back a last time as it closes.
    m_current.reset();
    m_unfinished.clear();
    m_retry.SetEnabled(false);
}
