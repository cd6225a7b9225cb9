#include "CaptureLog.h"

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
