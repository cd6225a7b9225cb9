#include "CaptureFile.h"

#include "platform/core/Errors.h"

QString CaptureFile::NameFor(std::uint32_t stamp)
{
    return QStringLiteral("Mitschnitt_COM_%1.txt").arg(stamp);
}

std::unique_ptr<CaptureFile> CaptureFile::Create(std::uint32_t stamp)
{
    for (;;) {
        const QString name = NameFor(stamp);
        std::unique_ptr<CaptureFile> file(new CaptureFile(name));
        if (file->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return file;
        // Only a name that is taken moves the stamp on; any other reason
        // (no permission, no such directory) is reported.
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            throw platform::EFCreateError(name.toUtf8().toStdString());
        ++stamp;
    }
}

CaptureFile::~CaptureFile()
{
    Close();
}

bool CaptureFile::Append(const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return m_heldBack.isEmpty() && bytes.isEmpty();
    // What the disk refused before goes out first.
    m_heldBack += bytes;
    if (m_heldBack.isEmpty())
        return true;
    const qint64 done = qMax<qint64>(m_file.write(m_heldBack), 0);
    m_written += done;
    m_heldBack.remove(0, done);
    return m_heldBack.isEmpty();
}

bool CaptureFile::Close()
{
    if (!m_file.isOpen())
        return m_heldBack.isEmpty();
    Append(QByteArray());
    m_file.close();
    return m_heldBack.isEmpty();
}

void CaptureFile::CloseAndRemoveIfEmpty()
{
    const bool empty = m_written == 0 && m_heldBack.isEmpty();
    Close();
    if (empty)
        m_file.remove();
}
