#pragma once
// Writes all of a byte string to a file descriptor: a write that was
// interrupted or took only part is continued, and on a descriptor set not
// to wait (a pipe another program handed over so) it waits until the rest
// can go.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace decode::detail {

// False when a write fails (errno tells why) or takes nothing.
inline bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
#if defined(_WIN32)
        const int n = ::_write(fd, bytes.data(), unsigned(std::min<std::size_t>(bytes.size(), std::size_t(1) << 30)));
#else
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
        if (n < 0 && errno == EINTR)
            continue;
#if !defined(_WIN32)
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR)
                continue;
            return false;
        }
#endif
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace decode::detail
