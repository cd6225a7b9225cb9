#pragma once
// Where the bytes of the received text stand in the capture file. The
// capture file has every byte of the connection; the received text has
// them all but those of value 0, and may hold text from before the
// connection. The places are kept as runs: a new one starts only where a
// byte of value 0 was left out, so a hex picture costs one run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class ReceivedPlaces {
public:
    // The text's places are unknown from here on (the user edited it),
    // until it is emptied.
    void Forget()
    {
        m_runs.clear();
        m_known = false;
    }
    // The text was emptied: what follows is known again.
    void Restart()
    {
        m_runs.clear();
        m_known = true;
    }
    // The text byte at `textOffset` is the capture file's byte at
    // `captureOffset`, and so are the bytes after it up to the next note.
    void Note(std::uint64_t textOffset, std::uint64_t captureOffset)
    {
        if (!m_known)
            return;
        if (!m_runs.empty()) {
            const Run &last = m_runs.back();
            if (last.text == textOffset) {
                m_runs.back().capture = captureOffset;
                return;
            }
            if (last.capture != NoCapture && captureOffset != NoCapture
                && captureOffset - last.capture == textOffset - last.text)
                return; // the same run goes on
        }
        if (m_runs.size() >= MaxRuns) {
            Forget(); // raw data full of zeros: the places are not worth their memory
            return;
        }
        m_runs.push_back({textOffset, captureOffset});
    }
    // The text's bytes from `from` to `to` were removed; the places of
    // those after them move down.
    void DropRange(std::uint64_t from, std::uint64_t to)
    {
        if (!m_known || to <= from)
            return;
        // In place: the runs before `from`, one run at `from` for the run
        // that covers `to`, the runs after `to` moved down.
        std::size_t first = 0; // the first run at or after `from`
        while (first < m_runs.size() && m_runs[first].text < from)
            ++first;
        std::size_t covering = m_runs.size(); // the last run at or before `to`
        std::size_t after = first;            // the first run after `to`
        for (std::size_t k = first > 0 ? first - 1 : 0; k < m_runs.size() && m_runs[k].text <= to; ++k)
            covering = k, after = k + 1;
        const std::uint64_t dropped = to - from;
        for (std::size_t k = after; k < m_runs.size(); ++k)
            m_runs[k].text -= dropped;
        std::optional<Run> at;
        if (covering < m_runs.size()) {
            const Run &c = m_runs[covering];
            at = Run{from, c.capture == NoCapture ? NoCapture : c.capture + (to - c.text)};
        }
        m_runs.erase(m_runs.begin() + std::ptrdiff_t(first), m_runs.begin() + std::ptrdiff_t(after));
        if (at)
            m_runs.insert(m_runs.begin() + std::ptrdiff_t(first), *at);
    }
    // Text from here on did not come through the current capture file.
    void Unknown(std::uint64_t textOffset) { Note(textOffset, NoCapture); }

    // The capture offsets of the text from `start` to `end` (first byte, and
    // just past the last); none when not known.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> Capture(std::uint64_t start, std::uint64_t end) const
    {
        if (!m_known || end <= start)
            return std::nullopt;
        const std::optional<std::uint64_t> first = at(start), last = at(end - 1);
        if (!first || !last)
            return std::nullopt;
        return std::pair{*first, *last + 1};
    }

    // A run costs 16 bytes; received text with a byte of value 0 every few
    // hundred (line noise) gives up its places past a megabyte of them.
    static constexpr std::size_t MaxRuns = 1 << 16;

private:
    static constexpr std::uint64_t NoCapture = ~std::uint64_t(0);
    struct Run {
        std::uint64_t text;
        std::uint64_t capture;
    };

    std::optional<std::uint64_t> at(std::uint64_t textOffset) const
    {
        // The last run that starts at or before the offset.
        std::size_t lo = 0, hi = m_runs.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            (m_runs[mid].text <= textOffset ? lo = mid + 1 : hi = mid);
        }
        if (lo == 0 || m_runs[lo - 1].capture == NoCapture)
            return std::nullopt;
        return m_runs[lo - 1].capture + (textOffset - m_runs[lo - 1].text);
    }

    std::vector<Run> m_runs;
    bool m_known = true;
};
