#pragma once
// A growable byte store that neither zero-fills nor shrinks: the picture
// bytes a scan collects, the text a stream holds, the recording read into
// memory. Internal to decode/.

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace decode::detail {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ~ByteBuffer() { release(); }

    std::size_t size() const { return m_size; }
    const char *data() const { return m_data; }
    char *data() { return m_data; }
    void clear() { m_size = 0; }
    void truncate(std::size_t n) { m_size = std::min(m_size, n); }
    // Room for `extra` more bytes at end().
    char *end(std::size_t extra)
    {
        if (m_capacity - m_size < extra)
            reserve(std::max({m_capacity * 2, m_size + extra, std::size_t(4096)}));
        return m_data + m_size;
    }
    void grow(std::size_t n) { m_size += n; }
    // The first n bytes count; those past the old size are not filled.
    void resize(std::size_t n)
    {
        end(n > m_size ? n - m_size : 0);
        m_size = n;
    }
    // Drops the first n bytes.
    void eraseFront(std::size_t n)
    {
        n = std::min(n, m_size);
        if (n && n < m_size)
            std::memmove(m_data, m_data + n, m_size - n);
        m_size -= n;
    }
    void append(const char *p, std::size_t n)
    {
        std::memcpy(end(n), p, n);
        m_size += n;
    }
    // Gives the memory back; the buffer is empty then.
    void release();

private:
    // Room for `capacity` bytes, the bytes so far kept; throws
    // std::bad_alloc when there is none.
    void reserve(std::size_t capacity);

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace decode::detail
