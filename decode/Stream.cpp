#include "Stream.h"

#include "Recording.h"
#include "ScanCore.h"
#include "Verdict.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace decode {

namespace {

using namespace scan;

// The scan stops this many characters before the end of what has been read,
// so that every character it looks at (the look-ahead of the scan loop, the
// first payload characters after a start marker) has been read already; it
// goes on from there with the next piece, with the same result as a scan of
// the whole text.
constexpr std::size_t margin = std::max<std::size_t>(lookAhead, 7 + PayloadHeadLength);

// From text offset `at` on (the text after the text mode's changes), a
// character stood at file offset `at + delta`.
struct Shift {
    std::uint64_t at;
    std::int64_t delta;
};

// The shifts still needed, oldest first: one is added per changed line
// break, so adding and dropping must cost next to nothing. The dropped ones
// are given back in one go once they make up most of the storage.
class ShiftList {
public:
    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }
    const Shift &operator[](std::size_t i) const { return m_items[m_head + i]; }
    const Shift &front() const { return m_items[m_head]; }
    Shift &back() { return m_items.back(); }
    void push_back(const Shift &shift) { m_items.push_back(shift); }
    void pop_back() { m_items.pop_back(); }
    void pop_front()
    {
        if (++m_head >= 4096 && 2 * m_head >= m_items.size()) {
            m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(m_head));
            m_head = 0;
        }
    }

private:
    std::vector<Shift> m_items;
    std::size_t m_head = 0;
};

class Engine {
public:
    Engine(const StreamOptions &options, const StreamSink &sink)
        : m_form(options.form),
          m_reportIncomplete(options.reportIncomplete),
          m_textAsIs(options.textAsIs),
          m_sink(sink),
          m_hex(std::string_view()),
          m_raw(std::string_view())
    {}

    // A file of `size` bytes is coming: in hex mode its largest possible
    // picture gets its room at once, so that a large one is not copied as
    // it grows (up to 1 GiB; only the pages written are taken).
    void expect(std::uint64_t size)
    {
        if (m_form != PayloadForm::Hex || size < (std::uint64_t(4) << 20))
            return;
        try {
            m_hex.reserve(std::size_t(std::min<std::uint64_t>(size / 3 + 64, std::uint64_t(1) << 30)));
        } catch (const std::bad_alloc &) {
            // Grown as it comes, then.
        }
    }

    // Room for the next piece of the file, `n` bytes.
    char *room(std::size_t n) { return m_text.end(n); }
    // The piece of `n` bytes is at room(): scans what can be scanned of it.
    // Returns false when the sink stopped the stream.
    bool take(std::size_t n)
    {
        if (m_form == PayloadForm::Hex && !m_textAsIs)
            normalizeTail(n);
        else
            m_text.grow(n);
        m_result.fileSize = m_read += n;
        const std::size_t size = m_text.size();
        if (size > margin && m_at.i < size - margin && !scan(size - margin))
            return false;
        compact();
        return true;
    }
    // The end of the file (or of what could be read): the rest of the scan.
    void finish()
    {
        const std::size_t n = m_text.size();
        if (m_base + n >= 2 && n >= 1 && m_at.i < n - 1 && !scan(n - 1))
            return;
        if (m_at.inBlock)
            incomplete(m_read, m_base + m_text.size());
    }
    StreamResult result() const { return m_result; }

private:
    // Text mode, over the piece just read at the end of m_text: bytes of
    // value 0 dropped and every line break made CR LF, as NormalizeText()
    // does. The piece is left in place up to its first byte that changes.
    void normalizeTail(std::size_t n)
    {
        const std::size_t at = m_text.size();
        const char *begin = m_text.data() + at;
        const char *odd = m_afterCr ? begin : text::FindOddByte(std::string_view(begin, n));
        const std::size_t same = std::size_t(odd - begin);
        if (same) {
            noteShift(m_read);
            m_text.grow(same);
        }
        if (same == n)
            return;
        m_scratch.assign(odd, n - same);
        const char *s = m_scratch.data();
        const std::size_t len = m_scratch.size();
        const std::uint64_t rawBase = m_read + same;
        std::size_t q = 0;
        while (q < len) {
            if (m_afterCr) {
                // A CR was made CR LF already: an LF after it (past bytes
                // of value 0) belongs to it.
                while (q < len && s[q] == 0)
                    ++q;
                if (q == len)
                    break;
                if (s[q] == '\n') {
                    // Right after its CR, as in the middle of a piece: the
                    // LF made for the CR stands for this one.
                    if (rawBase + q == m_crOffset + 1)
                        moveLastLf();
                    ++q;
                }
                m_afterCr = false;
                continue;
            }
            const std::size_t k = std::size_t(text::FindOddByte(std::string_view(s + q, len - q)) - s);
            // The run before the odd byte, and in its place the CR LF of a
            // break (the CR stands where the run's characters say).
            const std::size_t run = k - q;
            noteShift(rawBase + q);
            char *o = m_text.end(run + 2);
            std::memcpy(o, s + q, run);
            if (k == len || s[k] == 0) {
                m_text.grow(run);
                q = k + 1;
                continue;
            }
            o[run] = '\r';
            o[run + 1] = '\n';
            m_text.grow(run + 2);
            // The LF stands for the same break.
            const std::uint64_t lf = m_base + m_text.size() - 1;
            m_shifts.push_back({lf, std::int64_t(rawBase + k - lf)});
            m_delta = m_shifts.back().delta;
            m_afterCr = s[k] == '\r';
            m_crOffset = rawBase + k;
            q = k + 1;
        }
    }
    // The text's last character (the LF of a CR LF) stands one file offset
    // further on.
    void moveLastLf()
    {
        if (m_shifts.empty() || m_shifts.back().at + 1 != m_base + m_text.size())
            return;
        m_shifts.back().delta += 1;
        m_delta = m_shifts.back().delta;
        if (m_shifts.size() >= 2 && m_shifts[m_shifts.size() - 2].delta == m_delta)
            m_shifts.pop_back();
    }
    // The next character of the text stands at file offset `rawOffset`.
    void noteShift(std::uint64_t rawOffset)
    {
        const std::uint64_t at = m_base + m_text.size();
        const std::int64_t delta = std::int64_t(rawOffset - at);
        if (delta != m_delta) {
            m_shifts.push_back({at, delta});
            m_delta = delta;
        }
    }
    // The file offset of text offset `at`.
    std::uint64_t fileOffset(std::uint64_t at) const
    {
        if (m_shifts.empty() || m_shifts.front().at > at)
            return std::min(at, m_read);
        std::size_t lo = 0, hi = m_shifts.size();
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (m_shifts[mid].at <= at ? lo : hi) = mid;
        }
        return std::min(std::uint64_t(std::int64_t(at) + m_shifts[lo].delta), m_read);
    }

    bool scan(std::size_t last)
    {
        const std::string_view text(m_text.data(), m_text.size());
        auto onStart = [&](std::size_t j, bool cut) {
            if (cut && !incomplete(fileOffset(m_base + j), m_base + j))
                return false;
            m_block.start = fileOffset(m_base + j);
            m_block.payloadAt = m_base + j + 7;
            m_block.payloadOffset = j + 7 < text.size() ? fileOffset(m_block.payloadAt) : m_read;
            m_block.head.clear();
            if (j + 7 < text.size())
                m_block.head.assign(text.substr(j + 7, PayloadHeadLength));
            return true;
        };
        auto onEnd = [&](auto &c, std::size_t j) {
            const bool goOn = complete(c.block(), m_base + j);
            c.clear();
            return goOn;
        };
        bool goOn;
        if (m_form == PayloadForm::Hex) {
            m_hex.rebind(text);
            goOn = runScan(text, false, m_hex, onEnd, m_at, last, onStart);
        } else {
            m_raw.rebind(text);
            goOn = runScan(text, false, m_raw, onEnd, m_at, last, onStart);
        }
        if (!goOn)
            m_result.stopped = true;
        return goOn;
    }

    // Drops what the scan will not look at again: all before the scan's
    // place, but nothing of a block held as raw text.
    void compact()
    {
        std::size_t keep = std::min(m_at.i, m_text.size());
        if (m_raw.isView())
            keep = std::min(keep, m_raw.viewBegin());
        if (keep == 0)
            return;
        m_text.eraseFront(keep);
        m_raw.droppedFront(keep);
        m_at.i -= keep;
        m_base += keep;
        while (m_shifts.size() >= 2 && m_shifts[1].at <= m_base)
            m_shifts.pop_front();
    }

    std::string_view head(std::uint64_t payloadEnd) const
    {
        const std::uint64_t n = payloadEnd > m_block.payloadAt ? payloadEnd - m_block.payloadAt : 0;
        return std::string_view(m_block.head).substr(0, std::size_t(std::min<std::uint64_t>(n, m_block.head.size())));
    }

    // A block whose end marker starts at text offset `endAt`.
    bool complete(std::string_view bytes, std::uint64_t endAt)
    {
        ++m_result.complete;
        BlockInfo info;
        info.start = m_block.start;
        info.end = fileOffset(endAt + 4) + 1;
        const std::uint64_t payloadEnd = fileOffset(endAt);
        info.payloadLength = payloadEnd > m_block.payloadOffset ? payloadEnd - m_block.payloadOffset : 0;
        info.payloadHead = head(endAt);
        info.hex = m_form == PayloadForm::Hex || (m_form == PayloadForm::Auto && PayloadIsHex(info.payloadHead));
        if (m_form != PayloadForm::Auto || !info.hex)
            return m_sink(info, bytes);
        // The payload on its own through the text mode, then its pairs
        // decoded; the two characters after it are the end marker's.
        std::string payload = NormalizeText(bytes);
        payload += "CA";
        HexCollector pairs(payload);
        pairs.collect(0, payload.size() - 2);
        return m_sink(info, pairs.block());
    }
    // The block being collected breaks off at file offset `end`, text
    // offset `endAt`.
    bool incomplete(std::uint64_t end, std::uint64_t endAt)
    {
        ++m_result.incomplete;
        m_at.inBlock = false;
        if (!m_reportIncomplete)
            return true;
        BlockInfo info;
        info.start = m_block.start;
        info.end = end;
        info.payloadLength = end > m_block.payloadOffset ? end - m_block.payloadOffset : 0;
        info.complete = false;
        // The head up to the cut: the characters before the new start marker.
        info.payloadHead = head(endAt);
        info.hex = m_form == PayloadForm::Hex || (m_form == PayloadForm::Auto && PayloadIsHex(info.payloadHead));
        const bool goOn = m_sink(info, std::string_view());
        if (!goOn)
            m_result.stopped = true;
        return goOn;
    }

    const PayloadForm m_form;
    const bool m_reportIncomplete;
    const bool m_textAsIs;
    const StreamSink &m_sink;

    detail::ByteBuffer m_text; // the text from m_base on, as far as read
    std::uint64_t m_base = 0;  // text offset of m_text's first character
    std::uint64_t m_read = 0;  // bytes of the file read so far
    ScanPoint m_at;            // where the scan goes on, in m_text
    HexCollector m_hex;
    RawCollector m_raw;

    // Text mode: the piece from its first changed byte on, and the state
    // the changes carry from one piece to the next.
    std::string m_scratch;
    bool m_afterCr = false;       // the last character read was a CR, made CR LF
    std::uint64_t m_crOffset = 0; // its file offset
    std::int64_t m_delta = 0;
    ShiftList m_shifts;

    struct Block {
        std::uint64_t start = 0;         // file offset of its start marker
        std::uint64_t payloadAt = 0;     // text offset of its payload
        std::uint64_t payloadOffset = 0; // file offset of its payload
        std::string head;
    } m_block;

    StreamResult m_result;
};

// The error for a file that can't be opened; errno is left at the
// system's reason for the one who catches it.
platform::EFOpenError openError(const std::string &fileName, int reason)
{
    platform::EFOpenError error(fileName);
    errno = reason;
    return error;
}

#if !defined(_WIN32)
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
#endif

} // namespace

StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, const StreamSink &block)
{
    Engine engine(options, block);
    const std::size_t piece = std::max<std::size_t>(options.pieceSize, 1);
    for (std::size_t at = 0; at < recording.size(); at += piece) {
        const std::size_t n = std::min(piece, recording.size() - at);
        std::memcpy(engine.room(n), recording.data() + at, n);
        if (!engine.take(n))
            return engine.result();
    }
    engine.finish();
    return engine.result();
}

StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, const StreamSink &block)
{
    const std::size_t piece = std::max<std::size_t>(options.pieceSize, 1);
#if defined(_WIN32)
    std::FILE *f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        const int reason = errno;
        std::error_code error;
        throw openError(fileName, std::filesystem::is_directory(fileName, error) ? EISDIR : reason);
    }
    struct Closer {
        std::FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    std::setvbuf(f, nullptr, _IONBF, 0);
#else
    Descriptor file{-1};
    do
        file.fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (file.fd < 0 && errno == EINTR);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        throw openError(fileName, errno);
    if (S_ISDIR(st.st_mode))
        throw openError(fileName, EISDIR);
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
    Engine engine(options, block);
#if !defined(_WIN32)
    if (S_ISREG(st.st_mode))
        engine.expect(std::uint64_t(st.st_size));
#endif
    for (;;) {
        char *room = engine.room(piece);
        int error = 0;
#if defined(_WIN32)
        const std::size_t got = std::fread(room, 1, piece, f);
        if (got == 0 && std::ferror(f))
            error = errno ? errno : EIO;
#else
        ssize_t r;
        do
            r = ::read(file.fd, room, piece);
        while (r < 0 && errno == EINTR && !(options.stop && *options.stop));
        if (r < 0 && errno == EINTR) {
            // Stopped by a signal while waiting for a pipe: what was read
            // stands, nothing more is taken.
            StreamResult result = engine.result();
            result.stopped = true;
            return result;
        }
        if (r < 0)
            error = errno;
        const std::size_t got = r > 0 ? std::size_t(r) : 0;
#endif
        if (error) {
            // What was read before the failure is handed over; the failure
            // is one all the same.
            engine.finish();
            throw platform::EFReadError(fileName, platform::SystemReason(error));
        }
        if (got == 0)
            break;
        if (!engine.take(got))
            return engine.result();
    }
    engine.finish();
    return engine.result();
}

namespace {
StreamSink adapter(BlockReceiver &r)
{
    return [&r](const BlockInfo &info, std::string_view bytes) {
        if (!r.Begin(info.start))
            return false;
        if (!info.complete)
            return r.Incomplete(info);
        return r.Bytes(bytes) && r.Complete(info);
    };
}
} // namespace

StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, BlockReceiver &receiver)
{
    StreamOptions o = options;
    o.reportIncomplete = true;
    return StreamBlocks(fileName, o, adapter(receiver));
}

StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, BlockReceiver &receiver)
{
    StreamOptions o = options;
    o.reportIncomplete = true;
    return StreamMemory(recording, o, adapter(receiver));
}

} // namespace decode
