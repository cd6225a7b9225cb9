#include "ByteBuffer.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace decode::detail {

void ByteBuffer::release()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

void ByteBuffer::reserve(std::size_t capacity)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Many megabytes (a large picture, a recording read whole) are written
    // into fresh memory: in large pages, advised before the first byte is
    // written, it costs a page fault per 2 MiB instead of per 4 KiB. The
    // bytes so far are copied over, which costs less than the faults it
    // spares.
    constexpr std::size_t huge = std::size_t(2) << 20;
    if (capacity >= 2 * huge) {
        capacity = (capacity + huge - 1) & ~(huge - 1);
        if (void *p = std::aligned_alloc(huge, capacity)) {
            madvise(p, capacity, MADV_HUGEPAGE);
            if (m_size)
                std::memcpy(p, m_data, m_size);
            std::free(m_data);
            m_data = static_cast<char *>(p);
            m_capacity = capacity;
            return;
        }
    }
#endif
    void *grown = std::realloc(m_data, capacity);
    if (!grown)
        throw std::bad_alloc();
    m_data = static_cast<char *>(grown);
    m_capacity = capacity;
}

} // namespace decode::detail
