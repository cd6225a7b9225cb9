#include "CaptureFile.h"

#include "decode/files/PendingFile.h"
#include "platform/WorkFolder.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"
#include "platform/core/WithReason.h"

#include <QDir>

#include <cerrno>

#if !defined(Q_OS_WIN)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

qint64 g_largestForTests = 0;
qint64 g_heldBackBoundForTests = 0;

// A write refused with EFBIG at `size` bytes met the process's own limit,
// not the file system's.
bool processLimit(qint64 size)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(size);
    return false;
#else
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
           && size >= qint64(limit.rlim_cur);
#endif
}

} // namespace

void CaptureFile::SetLargestSizeForTests(qint64 bytes)
{
    g_largestForTests = bytes;
}

void CaptureFile::SetHeldBackBoundForTests(qint64 bytes)
{
    g_heldBackBoundForTests = bytes;
}

qint64 CaptureFile::Bound()
{
    return g_heldBackBoundForTests > 0 ? g_heldBackBoundForTests : HeldBackBound;
}

qint64 CaptureFile::GapAt() const
{
    if (m_gaps.empty())
        return 0;
    qint64 before = 0;
    for (std::size_t k = 0; k + 1 < m_gaps.size(); ++k)
        before += m_gaps[k].length;
    return m_gaps.back().at - before;
}

std::optional<std::pair<qint64, qint64>> CaptureFile::FilePlace(qint64 start, qint64 end) const
{
    qint64 dropped = 0; // before `start`
    for (const Gap &gap : m_gaps) {
        if (gap.at >= end)
            break;
        if (gap.at + gap.length > start)
            return std::nullopt;
        dropped += gap.length;
    }
    return std::pair{start - dropped, end - dropped};
}

CaptureFile::CaptureFile(const QString &folder, const QString &name)
    : m_name(name), m_path(QDir(folder).filePath(name)), m_file(m_path), m_folder(folder)
{}

void CaptureFile::noteIdentity()
{
#if !defined(Q_OS_WIN)
    struct stat st {};
    m_identityKnown = ::stat(QFile::encodeName(m_folder).constData(), &st) == 0;
    m_folderDevice = quint64(st.st_dev);
    m_folderInode = quint64(st.st_ino);
#endif
}

bool CaptureFile::Lost() const
{
#if defined(Q_OS_WIN)
    return false; // an open file's folder can't be removed there
#else
    if (!m_file.isOpen() || !m_identityKnown)
        return false;
    struct stat st {};
    if (::fstat(m_file.handle(), &st) == 0 && st.st_nlink == 0)
        return true;
    if (::stat(QFile::encodeName(m_folder).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return quint64(st.st_dev) != m_folderDevice || quint64(st.st_ino) != m_folderInode;
#endif
}

bool CaptureFile::Restore(QString &reason)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(reason);
    return true;
#else
    const auto failed = [&reason](int error) {
        reason = QString::fromStdString(platform::SystemReason(error ? error : EIO));
        return false;
    };
    const QByteArray folder = QFile::encodeName(m_folder);
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0 && ::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return failed(errno);
    // Every byte the open file holds, read from its descriptor (a removed
    // file can't be linked back under its name), into a nameless file that
    // gets the name only when it is whole; a name taken meanwhile is never
    // replaced.
    decode::PendingFile copy;
    if (!copy.Create(folder.toStdString()))
        return failed(errno);
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        errno = 0;
        const ssize_t n = ::pread(m_file.handle(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !copy.Write(std::string_view(buffer, std::size_t(n)))))
            return failed(errno);
        if (n == 0)
            break;
        at += n;
    }
    // Writing goes on through the copy's own descriptor, never by opening
    // the name again (which another program may have replaced meanwhile).
    const int kept = ::fcntl(copy.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return failed(errno);
    const QString path = QDir(m_folder).filePath(QFileInfo(m_name).fileName());
    if (!copy.Link(QFile::encodeName(path).toStdString())) {
        const int error = errno;
        ::close(kept);
        return failed(error);
    }
    m_file.close();
    m_path = path;
    if (!m_file.open(kept, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(kept);
        return failed(EIO);
    }
    noteIdentity();
    return true;
#endif
}

QString CaptureFile::NameFor(std::uint32_t stamp)
{
    return QStringLiteral("Mitschnitt_COM_%1.txt").arg(stamp);
}

std::unique_ptr<CaptureFile> CaptureFile::Create(std::uint32_t stamp)
{
    // By the folder's path: a current folder that was removed and made
    // again under its path takes the file.
    const QString folder = platform::WorkFolder();
    for (;;) {
        const QString name = NameFor(stamp);
        std::unique_ptr<CaptureFile> file(new CaptureFile(folder, name));
        // Read and write: a file whose folder went away is read back through
        // its descriptor (Restore). Made exclusively, never through a link.
        if (file->openNew()) {
            file->noteIdentity();
            return file;
        }
        // Only a name that is taken moves the stamp on; any other reason
        // (no permission, no such directory) is reported.
        const int reason = errno;
        if (!QFileInfo::exists(file->m_path) && !QFileInfo(file->m_path).isSymLink())
            throw platform::WithReason(platform::EFCreateError(name.toUtf8().toStdString()), reason);
        ++stamp;
    }
}

bool CaptureFile::openNew()
{
#if defined(Q_OS_WIN)
    return m_file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered);
#else
    const int fd = decode::CreateExclusive(QFile::encodeName(m_path).toStdString());
    if (fd < 0)
        return false;
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
#endif
}

CaptureFile::~CaptureFile()
{
    Close();
}

bool CaptureFile::Append(const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return m_heldBack.isEmpty() && bytes.isEmpty();
    // What the disk refused before goes out first; while more than the
    // bound still waits for room then, what comes is dropped.
    if (!m_heldBack.isEmpty() && !bytes.isEmpty())
        writeHeldBack();
    const qint64 kept =
        m_heldBack.isEmpty() ? bytes.size() : qBound<qint64>(0, Bound() - m_heldBack.size(), bytes.size());
    if (kept < bytes.size()) {
        const qint64 at = m_streamed + kept;
        if (m_dropping && !m_gaps.empty() && m_gaps.back().at + m_gaps.back().length == at)
            m_gaps.back().length += bytes.size() - kept;
        else
            m_gaps.push_back({at, bytes.size() - kept});
        m_dropping = true;
    }
    m_streamed += bytes.size();
    m_heldBack.append(bytes.constData(), kept);
    return writeHeldBack();
}

bool CaptureFile::writeHeldBack()
{
    if (m_heldBack.isEmpty()) {
        m_dropping = false;
        return true;
    }
    errno = 0;
    qint64 done;
    if (g_largestForTests > 0 && m_written + m_heldBack.size() > g_largestForTests) {
        done = qMax<qint64>(m_file.write(m_heldBack.constData(), g_largestForTests - m_written), 0);
        errno = EFBIG;
    } else {
        done = qMax<qint64>(m_file.write(m_heldBack), 0);
    }
    m_atLargest = false;
    if (done < m_heldBack.size()) {
        m_lastError = errno ? errno : ENOSPC;
        m_atLargest = m_lastError == EFBIG && !processLimit(m_written + done);
    }
    m_written += done;
    m_heldBack.remove(0, done);
    if (m_heldBack.isEmpty())
        m_dropping = false;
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
        QFile::remove(m_path);
}
