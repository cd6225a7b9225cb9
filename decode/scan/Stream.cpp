#include "Stream.h"

#include "decode/Descriptor.h"
#include "Recording.h"
#include "ScanCore.h"
#include "TextMode.h"
#include "HexText.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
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

// From text offset `at` on (the text after the text mode's changes, but
// with the LFs of bare LF lines left alone, see bareLines()), a character
// stood at file offset `at + delta`.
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

// Auto mode, a payload taken as hex text: its bytes through the text mode's
// changes (as NormalizeText() makes them over the payload alone), then a pair
// decoded at every position whose character two places on is a space. The
// last two characters wait for the next bytes; at the payload's end the two
// after them are "CA" of the end marker, which decode nothing, so they are
// dropped.
class PayloadPairs {
public:
    void reset()
    {
        m_text.clear();
        m_afterCr = false;
    }
    // The picture bytes that `raw`, the payload's next bytes, complete.
    std::string_view decode(std::string_view raw)
    {
        struct Out {
            detail::ByteBuffer &text;
            void run(const char *p, std::size_t n, std::size_t) { text.append(p, n); }
            void lineBreak(std::size_t) { text.append("\r\n", 2); }
            void afterCr(std::size_t, bool) {}
        } out{m_text};
        text::NormalizePiece(raw.data(), raw.size(), m_afterCr, out);
        m_pairs.clear();
        const std::size_t n = m_text.size();
        if (n > 2) {
            m_pairs.rebind(std::string_view(m_text.data(), n));
            m_pairs.collect(0, n - 2);
            m_text.eraseFront(n - 2);
        }
        return m_pairs.block();
    }

private:
    detail::ByteBuffer m_text; // normalised, not yet decoded: at most two characters between calls
    bool m_afterCr = false;
    HexCollector m_pairs{std::string_view()};
};

// The receiver behind the StreamSink overloads: collects each block's bytes
// and hands the block to the sink whole.
class WholeBlocks final : public BlockReceiver {
public:
    WholeBlocks(const StreamSink &sink, bool reportIncomplete) : m_sink(sink), m_reportIncomplete(reportIncomplete) {}

    bool Begin(std::uint64_t) override
    {
        m_bytes.clear();
        return true;
    }
    bool Bytes(std::string_view piece) override
    {
        m_bytes.append(piece.data(), piece.size());
        return true;
    }
    bool Complete(const BlockInfo &info) override
    {
        return m_sink(info, std::string_view(m_bytes.data(), m_bytes.size()));
    }
    bool Incomplete(const BlockInfo &info) override
    {
        m_bytes.clear();
        return !m_reportIncomplete || m_sink(info, std::string_view());
    }
    // A file of `size` bytes is coming: in hex mode its largest possible
    // picture gets its room at once, so that a large one is not copied as
    // it grows (up to 1 GiB; only the pages written are taken).
    void expect(std::uint64_t size, PayloadForm form)
    {
        if (form != PayloadForm::Hex || size < (std::uint64_t(4) << 20))
            return;
        try {
            m_bytes.end(std::size_t(std::min<std::uint64_t>(size / 3 + 64, std::uint64_t(1) << 30)));
        } catch (const std::bad_alloc &) {
            // Grown as it comes, then.
        }
    }
    // Bytes(last), then Complete(info); a block that comes as one piece is
    // handed over as it is, without a copy.
    bool Last(const BlockInfo &info, std::string_view last)
    {
        if (m_bytes.size() == 0)
            return m_sink(info, last);
        Bytes(last);
        return Complete(info);
    }

private:
    const StreamSink &m_sink;
    const bool m_reportIncomplete;
    detail::ByteBuffer m_bytes;
};

class Engine {
public:
    // `whole`: the receiver is that one (blocks handed over in one piece
    // go to it without a copy).
    Engine(const StreamOptions &options, BlockReceiver &receiver, WholeBlocks *whole)
        : m_form(options.form),
          m_normalize(options.form == PayloadForm::Hex && !options.textAsIs),
          m_receiver(receiver),
          m_whole(whole),
          m_hex(std::string_view()),
          m_raw(std::string_view())
    {}

    // Room for the next piece of the file, `n` bytes.
    char *room(std::size_t n)
    {
        // Large pieces go into large pages (ByteBuffer gives them to 4 MiB
        // and more): the kernel's copy into 4 KiB pages costs up to twice
        // as much.
        const std::size_t room = n >= (std::size_t(256) << 10) ? std::max(n, std::size_t(4) << 20) : n;
        // Text mode, after a piece with changes: the next is read aside,
        // as its changes are made on the way into the text.
        if (m_normalize && m_changedBefore) {
            // Room for the 15 bytes more that a run's copy reads.
            m_scratch.clear();
            m_scratch.end(std::max(room, n + 16));
            return m_scratch.end(n);
        }
        m_text.end(room - std::min(room, m_text.size()));
        return m_text.end(n);
    }
    // The piece of `n` bytes is at room(): scans what can be scanned of it
    // and hands on the bytes of the open block. Returns false when the
    // receiver stopped the stream.
    bool take(std::size_t n)
    {
        m_result.fileSize += n;
        if (!m_normalize) {
            m_text.grow(n);
            return advance(n);
        }
        // A stretch at a time, so that the scan meets the bytes while they
        // are in the cache.
        constexpr std::size_t stretch = std::size_t(64) << 10;
        if (!m_changedBefore) {
            // Left in place up to the first byte that changes (a stretch of
            // bare LF lines stays whole); the rest is made over from a copy.
            // The piece lies at the text's end.
            for (std::size_t done = 0;;) {
                const std::size_t at = m_text.size();
                const char *begin = m_text.data() + at;
                std::size_t k = std::min(n - done, stretch);
                // A CR LF is not split between two stretches, and an LF
                // comes with the character after it.
                if (k < n - done && (begin[k - 1] == '\r' || begin[k - 1] == '\n'))
                    ++k;
                const char *odd = m_afterCr ? begin : text::FindOddByte(std::string_view(begin, k));
                const std::size_t same = std::size_t(odd - begin);
                if (same == k || (!m_afterCr && bareLines(begin, k, at))) {
                    noteShift(m_base + at, m_read);
                    m_text.grow(k);
                    done += k;
                    if (!advance(k, done == n))
                        return false;
                    if (done == n)
                        return true;
                    continue;
                }
                m_scratch.clear();
                m_scratch.end(n - done - same + 16);
                m_scratch.append(odd, n - done - same);
                if (same) {
                    noteShift(m_base + at, m_read);
                    m_text.grow(same);
                    if (!advance(same, false))
                        return false;
                }
                break;
            }
        } else {
            m_scratch.grow(n);
        }
        const std::size_t len = m_scratch.size();
        for (std::size_t done = 0; done < len;) {
            const char *begin = m_scratch.data() + done;
            std::size_t k = std::min(len - done, stretch);
            if (k < len - done && begin[k - 1] == '\n')
                ++k;
            if (!m_afterCr && bareLines(begin, k, m_text.size())) {
                noteShift(m_base + m_text.size(), m_read);
                m_text.append(begin, k);
                m_changedBefore = false;
            } else {
                normalizeAside(begin, k, m_read);
            }
            done += k;
            if (!advance(k, done == len))
                return false;
        }
        return true;
    }
    // `n` more bytes of the file are in the text: scans what can be scanned;
    // at the piece's end (`pieceEnd`) hands on the bytes of the open block,
    // so that each piece is handed on in one go.
    bool advance(std::size_t n, bool pieceEnd = true)
    {
        m_read += n;
        const std::size_t size = m_text.size();
        if (size > margin && m_at.i < size - margin && !scan(size - margin))
            return false;
        if (!pieceEnd)
            return true;
        if (m_at.inBlock && !handOn())
            return false;
        compact();
        return true;
    }
    // The end of the file (or of what could be read): the rest of the scan.
    void finish()
    {
        // A CR at the very end: the LF made for it stands at the file's end.
        if (m_afterCr)
            placeLastLf(m_base + m_text.size() - 1, m_read);
        const std::size_t n = m_text.size();
        if (m_base + n >= 2 && n >= 1 && m_at.i < n - 1 && !scan(n - 1))
            return;
        if (m_at.inBlock)
            incomplete(m_read, m_base + m_text.size());
    }
    StreamResult result() const { return m_result; }

private:
    // Text mode: the `len` bytes at `s`, to come at index `at` of the text,
    // may stand in it as they are with their LFs alone: the scan decodes
    // the same pairs from them as from their lines made CR LF
    // (text::BareLineFeeds()), and no start marker before them reaches into
    // them with its skipped characters or its payload head, which would be
    // others without the CRs. All other offsets go through the shifts, so
    // a stretch without CRs costs a single one.
    bool bareLines(const char *s, std::size_t len, std::size_t at) const
    {
        // A marker whose underscore is at u reads up to u + 3 +
        // PayloadHeadLength (its payload head): one that reaches to `at`
        // has its underscore among the characters just before.
        constexpr std::size_t reach = PayloadHeadLength + 3;
        if (at < reach && m_base > 0)
            return false; // not all of them are at hand
        const std::size_t from = at > reach ? at - reach : 0;
        return (at == from || !std::memchr(m_text.data() + from, '_', at - from)) && text::BareLineFeeds(s, len);
    }
    // Text mode: the text mode's changes (text::NormalizePiece()) over the
    // `len` bytes at `s`, read from file offset `rawBase` on, made into the
    // text with the file offset each character stands at; notes whether
    // anything changed.
    void normalizeAside(const char *s, std::size_t len, std::uint64_t rawBase)
    {
        bool changed = false;
        if (!m_afterCr) {
            const std::size_t done = linesAside(s, len, rawBase, changed);
            s += done;
            len -= done;
            rawBase += done;
        }
        // At most two characters for each one read, and room for the 15
        // more a run's copy writes.
        char *start = m_text.end(2 * len + 16);
        struct Out {
            Engine &e;
            const std::uint64_t rawBase;
            const std::uint64_t textBase;
            char *const start;
            char *o;
            bool changed;
            std::uint64_t textAt() const { return textBase + std::uint64_t(o - start); }
            void run(const char *p, std::size_t n, std::size_t q)
            {
                e.noteShift(textAt(), rawBase + q);
                // 16 at a time: both sides have room for 15 more.
                for (std::size_t k = 0; k < n; k += 16)
                    std::memcpy(o + k, p + k, 16);
                o += n;
            }
            // The CR of the break stands where the break does, and so does
            // its LF until its own place is known (afterCr()).
            void lineBreak(std::size_t k)
            {
                e.noteShift(textAt(), rawBase + k);
                *o++ = '\r';
                e.noteShift(textAt(), rawBase + k);
                *o++ = '\n';
                changed = true;
            }
            // The LF of a CR stands at its own place, or, made for a lone
            // CR, at the next byte's: so a payload that begins with it
            // holds no byte of the skip.
            void afterCr(std::size_t q, bool) { e.placeLastLf(textAt() - 1, rawBase + q); }
        } out{*this, rawBase, m_base + m_text.size(), start, start, changed};
        text::NormalizePiece(s, len, m_afterCr, out);
        const std::size_t made = std::size_t(out.o - start);
        m_text.grow(made);
        // Bytes of value 0 dropped, or a break changed.
        m_changedBefore = out.changed || made != len;
    }
    // The start of normalizeAside() when the bytes from the start hold no
    // CR and no byte of value 0, 64 at a time: each LF becomes CR LF, with
    // the offsets text::NormalizePiece() notes for it (the CR stands at the
    // LF's place, as the character before it does one place earlier; the
    // LF too, one text place later). Returns how many bytes it took: up to
    // the 64 with a CR or a byte of value 0 in them. Sets `changed` when
    // it made a change.
    std::size_t linesAside(const char *s, std::size_t len, std::uint64_t rawBase, bool &changed)
    {
        char *const start = m_text.end(2 * len + 16);
        char *o = start;
        std::uint64_t at = m_base + m_text.size(); // text offset of o
        std::size_t q = 0;                         // the next byte to copy
        // 16 at a time: both sides have room for 15 more.
        auto copyTo = [&](std::size_t k) {
            for (std::size_t c = 0; c < k - q; c += 16)
                std::memcpy(o + c, s + q + c, 16);
            o += k - q;
            at += k - q;
            q = k;
        };
        noteShift(at, rawBase);
        std::size_t c = 0;
        for (bool clean = true; clean && c + 64 <= len;) {
            // The LFs of up to 256 stretches of 64 at once.
            std::uint64_t lfBits[256];
            const std::size_t chunks = std::min<std::size_t>((len - c) / 64, 256);
            const std::size_t got = text::LineFeeds64(s + c, chunks, lfBits);
            clean = got == chunks;
            for (std::size_t k = 0; k < got; ++k, c += 64)
                for (std::uint64_t lf = lfBits[k]; lf; lf &= lf - 1) {
                    copyTo(c + std::size_t(text::LowestBit(lf)));
                    *o++ = '\r';
                    *o++ = '\n';
                    // The last shift's delta is m_delta, at a text offset
                    // below this one.
                    m_shifts.push_back({at + 1, --m_delta});
                    at += 2;
                    ++q;
                    changed = true;
                }
        }
        copyTo(c);
        m_text.grow(std::size_t(o - start));
        return c;
    }
    // The text's character at text offset `lf` (the LF of a CR LF, its
    // last one) stands at file offset `rawOffset`.
    void placeLastLf(std::uint64_t lf, std::uint64_t rawOffset)
    {
        if (m_shifts.empty() || m_shifts.back().at != lf)
            return;
        m_delta = std::int64_t(rawOffset - lf);
        m_shifts.back().delta = m_delta;
        if (m_shifts.size() >= 2 && m_shifts[m_shifts.size() - 2].delta == m_delta)
            m_shifts.pop_back();
    }
    // The character at text offset `at`, the next one, stands at file
    // offset `rawOffset`. A shift noted for the same text offset before
    // (bytes of value 0 in between) is replaced, so a run of them costs
    // nothing.
    void noteShift(std::uint64_t at, std::uint64_t rawOffset)
    {
        const std::int64_t delta = std::int64_t(rawOffset - at);
        if (delta != m_delta)
            shiftTo(at, delta);
    }
    void shiftTo(std::uint64_t at, std::int64_t delta)
    {
        if (!m_shifts.empty() && m_shifts.back().at == at)
            m_shifts.pop_back();
        if (delta != (m_shifts.empty() ? 0 : m_shifts.back().delta))
            m_shifts.push_back({at, delta});
        m_delta = delta;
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
            return begin(text, j);
        };
        auto onEnd = [&](auto &c, std::size_t j) { return complete(c, m_base + j); };
        if (m_form == PayloadForm::Hex) {
            m_hex.rebind(text);
            return runScan(text, false, m_hex, onEnd, m_at, last, onStart);
        }
        m_raw.rebind(text);
        return runScan(text, false, m_raw, onEnd, m_at, last, onStart);
    }

    // `goOn` from the receiver: false stops the stream.
    bool go(bool goOn)
    {
        if (!goOn)
            m_result.stopped = true;
        return goOn;
    }

    // A start marker at index j of the text.
    bool begin(std::string_view text, std::size_t j)
    {
        m_block.start = fileOffset(m_base + j);
        m_block.payloadAt = m_base + j + 7;
        m_block.payloadOffset = j + 7 < text.size() ? fileOffset(m_block.payloadAt) : m_read;
        m_block.head.clear();
        if (j + 7 < text.size())
            m_block.head.assign(text.substr(j + 7, PayloadHeadLength));
        m_block.decided = m_form != PayloadForm::Auto;
        m_block.hex = m_form == PayloadForm::Hex;
        m_pairs.reset();
        return go(m_receiver.Begin(m_block.start));
    }

    // Auto mode: the payload's form, once its head is known.
    void decide(std::string_view head)
    {
        m_block.decided = true;
        m_block.hex = PayloadIsHex(head);
    }
    // The block's next bytes as collected (raw text in binary and Auto
    // mode) as picture bytes.
    std::string_view pictureBytes(std::string_view collected)
    {
        return m_form == PayloadForm::Auto && m_block.hex ? m_pairs.decode(collected) : collected;
    }

    // Hands on what the open block collected in this piece. Auto mode
    // holds the payload back until its head has been read whole.
    bool handOn()
    {
        if (m_form == PayloadForm::Hex) {
            const std::string_view bytes = m_hex.block();
            const bool goOn = bytes.empty() || m_receiver.Bytes(bytes);
            m_hex.clear();
            return go(goOn);
        }
        if (!m_block.decided) {
            if (m_base + m_at.i < m_block.payloadAt + PayloadHeadLength)
                return true;
            decide(m_block.head);
        }
        const std::string_view bytes = pictureBytes(m_raw.block());
        const bool goOn = bytes.empty() || m_receiver.Bytes(bytes);
        m_raw.clear();
        return go(goOn);
    }

    // Drops what the scan will not look at again: all before the scan's
    // place, but nothing of a payload held back.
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

    // A block whose end marker starts at text offset `endAt`; `c` holds its
    // last bytes.
    template <class Collector>
    bool complete(Collector &c, std::uint64_t endAt)
    {
        ++m_result.complete;
        BlockInfo info;
        info.start = m_block.start;
        info.end = fileOffset(endAt + 4) + 1;
        const std::uint64_t payloadEnd = fileOffset(endAt);
        info.payloadLength = payloadEnd > m_block.payloadOffset ? payloadEnd - m_block.payloadOffset : 0;
        info.payloadHead = head(endAt);
        if (!m_block.decided)
            decide(info.payloadHead);
        info.hex = m_block.hex;
        const std::string_view last = pictureBytes(c.block());
        const bool goOn = m_whole ? m_whole->Last(info, last)
                                  : (last.empty() || m_receiver.Bytes(last)) && m_receiver.Complete(info);
        c.clear();
        return go(goOn);
    }
    // The block being collected breaks off at file offset `end`, text
    // offset `endAt`.
    bool incomplete(std::uint64_t end, std::uint64_t endAt)
    {
        ++m_result.incomplete;
        m_at.inBlock = false;
        BlockInfo info;
        info.start = m_block.start;
        info.end = end;
        info.payloadLength = end > m_block.payloadOffset ? end - m_block.payloadOffset : 0;
        info.complete = false;
        // The head up to the cut: the characters before the new start marker.
        info.payloadHead = head(endAt);
        info.hex = m_form == PayloadForm::Hex || (m_form == PayloadForm::Auto && PayloadIsHex(info.payloadHead));
        return go(m_receiver.Incomplete(info));
    }

    const PayloadForm m_form;
    const bool m_normalize; // the text mode's changes are made
    BlockReceiver &m_receiver;
    WholeBlocks *const m_whole;

    detail::ByteBuffer m_text; // the text from m_base on, as far as read
    std::uint64_t m_base = 0;  // text offset of m_text's first character
    std::uint64_t m_read = 0;  // bytes of the file read so far
    ScanPoint m_at;            // where the scan goes on, in m_text
    HexCollector m_hex;
    RawCollector m_raw;
    PayloadPairs m_pairs;

    // Text mode: the piece from its first changed byte on, and the state
    // the changes carry from one piece to the next.
    detail::ByteBuffer m_scratch;
    bool m_changedBefore = false; // the last piece had bytes that changed
    bool m_afterCr = false;       // the last character read was a CR, made CR LF
    std::int64_t m_delta = 0;
    ShiftList m_shifts;

    struct Block {
        std::uint64_t start = 0;         // file offset of its start marker
        std::uint64_t payloadAt = 0;     // text offset of its payload
        std::uint64_t payloadOffset = 0; // file offset of its payload
        std::string head;
        bool decided = true; // its form is known (Auto: once the head has been read)
        bool hex = false;    // its payload is decoded as hex pairs
    } m_block;

    StreamResult m_result;
};

// The error for a file that can't be opened, with the system's reason
// (errno is left at it too).
platform::EFOpenError openError(const std::string &fileName, int reason)
{
    platform::EFOpenError error(fileName, reason);
    errno = reason;
    return error;
}

StreamResult streamMemory(std::string_view recording, const StreamOptions &options, BlockReceiver &receiver,
                          WholeBlocks *whole)
{
    Engine engine(options, receiver, whole);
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

StreamResult streamFile(const std::string &fileName, const StreamOptions &options, BlockReceiver &receiver,
                        WholeBlocks *whole)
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
    const detail::Descriptor file(detail::OpenFile(fileName.c_str(), O_RDONLY));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0)
        throw openError(fileName, errno);
    if (S_ISDIR(st.st_mode))
        throw openError(fileName, EISDIR);
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
    Engine engine(options, receiver, whole);
#if !defined(_WIN32)
    if (whole && S_ISREG(st.st_mode))
        whole->expect(std::uint64_t(st.st_size), options.form);
#endif
    for (;;) {
        char *room = engine.room(piece);
        int error = 0;
#if defined(_WIN32)
        const std::size_t got = std::fread(room, 1, piece, f);
        if (got == 0 && std::ferror(f))
            error = errno ? errno : EIO;
#else
        if (!S_ISREG(st.st_mode))
            receiver.Waiting();
        ssize_t r;
        do
            r = ::read(file.get(), room, piece);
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

} // namespace

StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, BlockReceiver &receiver)
{
    return streamFile(fileName, options, receiver, nullptr);
}

StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, BlockReceiver &receiver)
{
    return streamMemory(recording, options, receiver, nullptr);
}

StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, const StreamSink &block)
{
    WholeBlocks whole(block, options.reportIncomplete);
    return streamFile(fileName, options, whole, &whole);
}

StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, const StreamSink &block)
{
    WholeBlocks whole(block, options.reportIncomplete);
    return streamMemory(recording, options, whole, &whole);
}

} // namespace decode
