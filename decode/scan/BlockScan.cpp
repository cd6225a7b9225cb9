/*
 * Both kinds of scan drive runScan() with a collector picked by the mode, hand each finished block
 * to the caller's sink and then clear the collector. The one-shot scan starts at the front of the
 * text. The resumable one keeps a scan point, a block start and a collector mark in
 * ScanProgress::State, which belong together and count only while `valid` is set.
 */
#include "BlockScan.h"

#include "ScanCore.h"

#include <optional>

namespace decode {

using namespace scan;

unsigned char DecodeHexPair(char first, char second)
{
    return static_cast<unsigned char>(decodePair(first, second));
}

bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block)
{
    const bool live = mode == ScanMode::LiveHex || mode == ScanMode::LiveRaw;
    auto run = [&](auto &collector, bool collectOutside) {
        return runScan(text, collectOutside, collector, [&](auto &c, std::size_t) {
            const bool goOn = block(c.block());
            c.clear();
            // In the live modes the sink's answer is ignored, so the scan ends at the first block
            // even when the sink returns true.
            return goOn && !live;
        });
    };
    if (mode == ScanMode::ConvertBinary || mode == ScanMode::LiveRaw) {
        RawCollector collector(text);
        return run(collector, mode == ScanMode::LiveRaw);
    }
    HexCollector collector(text);
    return run(collector, false);
}

struct ScanProgress::State {
    ScanMode mode = ScanMode::LiveHex;
    bool valid = false;
    std::size_t scanned = 0;    // the text's length when the point was taken
    ScanPoint at;               // where the next scan goes on
    std::size_t blockStart = 0; // the start marker of the block being collected
    // The collector outlives a call, so the bytes of a half-received block need not be collected
    // again.
    std::optional<HexCollector> hex;
    std::optional<RawCollector> raw;
    HexCollector::Mark hexMark = 0;
    RawCollector::Mark rawMark{};
};

ScanProgress::ScanProgress() : m_state(std::make_unique<State>()) {}
ScanProgress::~ScanProgress() = default;

void ScanProgress::Reset()
{
    m_state->valid = false;
}

std::size_t ScanProgress::Resumable() const
{
    return m_state->valid ? m_state->at.i : 0;
}

std::optional<std::size_t> ScanProgress::OpenBlock() const
{
    if (!m_state->valid || !m_state->at.inBlock)
        return std::nullopt;
    return m_state->blockStart;
}

bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block, ScanProgress &progress)
{
    // A conversion mode leaves `progress` untouched, so an earlier live point stays usable.
    if (mode != ScanMode::LiveHex && mode != ScanMode::LiveRaw)
        return ScanBlocks(text, mode, block);
    return ScanBlocks(
        text, mode, [&block](std::string_view bytes, const TextPlace &) { block(bytes); }, progress);
}

bool ScanBlocks(std::string_view text, ScanMode mode, const PlacedBlockSink &block, ScanProgress &progress)
{
    ScanProgress::State &s = *progress.m_state;
    const bool raw = mode == ScanMode::LiveRaw;
    const bool resume = s.valid && s.mode == mode && text.size() >= s.scanned;
    // A scan that ends at a block, or whose sink throws, thus leaves no point behind.
    s.valid = false; // until this scan has run to the end
    if (!resume) {
        s.mode = mode;
        s.at = ScanPoint();
        s.hex.reset();
        s.raw.reset();
    }
    auto run = [&](auto &collector, auto &mark) {
        if (resume)
            collector.restore(mark);
        // The grown text may lie elsewhere in memory than at the last call.
        collector.rebind(text);
        const std::size_t n = text.size();
        // No point is taken here, and `n - 1` below can't wrap for an empty text.
        if (n < 2)
            return true;
        auto onEnd = [&](auto &c, std::size_t j) {
            // `j` is where the five-character end marker starts: with `j` at 40, the block ends at
            // 45.
            block(c.block(), TextPlace{s.blockStart, j + 5});
            c.clear();
            return false;
        };
        auto onStart = [&](std::size_t j, bool) {
            s.blockStart = j;
            return true;
        };
        // Up to `safe` the visits read only what the text holds now and
        // will hold when it has grown; the point is taken there.
        const std::size_t safe = n > lookAhead ? n - lookAhead : 0;
        if (s.at.i < safe && !runScan(text, raw, collector, onEnd, s.at, safe, onStart))
            return false;
        s.scanned = n;
        // Taken before the tail is scanned, so that restore() drops what the tail adds and no byte
        // is collected twice.
        mark = collector.mark();
        s.valid = true;
        // A copy, so that `s.at` stays at the point that matches the mark.
        ScanPoint tail = s.at;
        // A start marker in the tail overwrites `blockStart`, which OpenBlock() must report as of
        // `s.at`.
        const std::size_t startBefore = s.blockStart;
        if (runScan(text, raw, collector, onEnd, tail, n - 1, onStart)) {
            // The tail is scanned again next time, from the point taken.
            s.blockStart = startBefore;
            return true;
        }
        s.valid = false;
        return false;
    };
    if (raw) {
        if (!s.raw)
            s.raw.emplace(text);
        return run(*s.raw, s.rawMark);
    }
    if (!s.hex)
        s.hex.emplace(text);
    return run(*s.hex, s.hexMark);
}

} // namespace decode
