#include "CaptureFile.h"

#include "platform/Errors.h"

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
    if (m_heldBack.isEmpty()) {
        if (bytes.isEmpty())
            return true;
        const qint64 n = m_file.write(bytes);
        const qint64 done = n < 0 ? 0 : n;
        m_written += done;
        if (done == bytes.size())
            return true;
        m_heldBack = bytes.mid(done);
        return false;
    }
    m_heldBack += bytes;
    const qint64 n = m_file.write(m_heldBack);
    const qint64 done = n < 0 ? 0 : n;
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
