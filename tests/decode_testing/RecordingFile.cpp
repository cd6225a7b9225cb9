#include "RecordingFile.h"

#include "decode/scan/FileRead.h"
#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

namespace decode {

std::string LoadTextRecording(const std::string &fileName)
{
    return text::Normalized(LoadRecording(fileName));
}

RecordingFile::RecordingFile(const std::string &fileName, bool binary)
{
    detail::File f = detail::OpenForReading(fileName);
    if (!f)
        throw platform::EFOpenError(fileName, errno);
    // Read into memory, not mapped: a mapped file that another program
    // shortens meanwhile takes the pages past its new end away, and the
    // scan would fault on them. The buffer is not filled with zeros first;
    // a large recording goes into large pages (see ByteBuffer).
    int readError = 0;
    const std::size_t size = detail::ReadUntilShort(
        f.get(),
        [this](std::size_t, std::size_t capacity) {
            m_buffer.resize(capacity);
            return m_buffer.data();
        },
        readError);
    if (readError)
        throw platform::EFReadError(fileName, platform::SystemReason(readError));
    m_buffer.truncate(size);
    m_bytes = std::string_view(m_buffer.data(), size);
    if (binary)
        return;
    const char *p = text::FindOddByte(m_bytes);
    if (p != m_bytes.data() + m_bytes.size()) {
        m_copy = text::WithCrLf(m_bytes, p);
        m_bytes = m_copy;
        m_buffer.release();
    }
}

} // namespace decode
