/*
 * Turns answers into timed byte segments and hands them out piece by piece, with the configured
 * faults built in. Queue() fixes the cut, stall and vanish offsets of a block. The caller then
 * loops: Ready() shows what may go out, the caller writes it, Sent() reports how much was written,
 * and NextDueUs() says how long to sleep once Ready() is empty. Only the head segment of the queue
 * is sent from, and noise is made only while the queue is empty.
 */
#include "tools/sim/Sender.h"

#include <algorithm>

namespace sim {
namespace {
// A paced line that was idle may catch up this much, no more, so that the
// poll loop waking a little late does not slow the line down.
constexpr std::int64_t CatchUpUs = 20000;
constexpr std::size_t MaxNoiseBurst = 64;
} // namespace

// Seeding from the configuration makes the noise repeatable: the same start value yields the same
// sequence of random numbers.
Sender::Sender(SenderConfig config) : m_config(config), m_random(config.noiseStart) {}

std::int64_t Sender::ByteUs() const
{
    // Ten bits a byte: at 9600 bit/s this is 1041 µs. Rates above 10 000 000 round down to 0 and
    // so run unpaced like rate 0.
    return m_config.rate == 0 ? 0 : 10'000'000LL / m_config.rate;
}

void Sender::Queue(const Answer &answer, std::int64_t nowUs)
{
    Segment s;
    s.bytes = answer.bytes;
    s.dueUs = nowUs + static_cast<std::int64_t>(answer.delayMs) * 1000;
    if (answer.isBlock) {
        if (m_config.cutAfter >= 0) {
            // The cut counts from the start of the payload: with the payload at 100 to 600 and a
            // cut after 50, the block ends at 150. Whatever follows the payload goes too, so a cut
            // block has no end marker. A cut at or past the payload's end changes nothing.
            const std::size_t end = std::min(answer.payloadEnd,
                                             answer.payloadBegin + static_cast<std::size_t>(m_config.cutAfter));
            if (end < answer.payloadEnd)
                s.bytes.resize(end);
        }
        // Unlike the cut, this offset counts from the block's first byte, and it is checked
        // against the length already cut. One that lies past the end leaves stallAt at npos, so no
        // pause happens.
        if (m_config.stallAfter >= 0 && static_cast<std::size_t>(m_config.stallAfter) < s.bytes.size())
            s.stallAt = static_cast<std::size_t>(m_config.stallAfter);
        if (m_config.vanishAfter >= 0 && static_cast<std::size_t>(m_config.vanishAfter) < s.bytes.size())
            s.vanishAt = static_cast<std::size_t>(m_config.vanishAfter);
    }
    // Noise not yet on the line gives way to the answer.
    while (!m_queue.empty() && !m_queue.back().isAnswer && m_queue.back().pos == 0)
        m_queue.pop_back();
    m_queue.push_back(std::move(s));
}

void Sender::MakeNoise(std::int64_t nowUs)
{
    if (m_config.noiseRate == 0 || !m_queue.empty())
        return;
    const std::int64_t step = 1'000'000LL / m_config.noiseRate;
    // The first call only sets the schedule; the first noise byte follows one step later.
    if (m_nextNoiseUs < 0)
        m_nextNoiseUs = nowUs + step;
    if (nowUs < m_nextNoiseUs)
        return;
    // One byte for the moment that is due plus one for each further step gone by: at 1000 bytes a
    // second, a call 3500 µs late makes 4.
    std::size_t count = 1 + static_cast<std::size_t>(step == 0 ? MaxNoiseBurst : (nowUs - m_nextNoiseUs) / step);
    // Above 64 000 bytes a second a burst holds a millisecond's worth, so
    // that the poll loop's millisecond wake-ups keep up with the rate.
    count = std::min(count, std::max<std::size_t>(MaxNoiseBurst, m_config.noiseRate / 1000));
    if (m_config.noiseLimit >= 0) {
        if (m_noise.bytes >= m_config.noiseLimit)
            return;
        count = std::min(count, static_cast<std::size_t>(m_config.noiseLimit - m_noise.bytes));
    }
    Segment s;
    s.isAnswer = false;
    s.dueUs = nowUs;
    // The gap is drawn from half the setting to just under one and a half times it: 50 to 149
    // bytes for a setting of 100.
    if (m_config.markerEvery > 0 && m_untilMarker < 0)
        m_untilMarker = m_config.markerEvery / 2 + static_cast<long long>(m_random() % m_config.markerEvery);
    while (s.bytes.size() < count) {
        if (m_config.markerEvery > 0 && m_untilMarker-- == 0) {
            AddMarker(s.bytes);
            m_untilMarker = m_config.markerEvery / 2 + static_cast<long long>(m_random() % m_config.markerEvery);
        } else {
            s.bytes += static_cast<char>(m_random() & 0xFF);
        }
    }
    // A marker is added whole and can carry the segment past count, so the limit has to be
    // enforced again here.
    if (m_config.noiseLimit >= 0 && m_noise.bytes + static_cast<long long>(s.bytes.size()) > m_config.noiseLimit)
        s.bytes.resize(static_cast<std::size_t>(m_config.noiseLimit - m_noise.bytes));
    m_noise.bytes += static_cast<long long>(s.bytes.size());
    // Moving on by whole steps keeps the average rate, while the lower bound drops any backlog
    // older than 20 ms.
    m_nextNoiseUs = std::max(m_nextNoiseUs + static_cast<std::int64_t>(count) * step, nowUs - CatchUpUs);
    m_queue.push_back(std::move(s));
}

void Sender::AddMarker(std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    switch (m_random() % 3) {
    case 0:
        bytes += "CAM_E";
        ++m_noise.strayEnd;
        break;
    case 1:
        bytes += "CAM_B";
        bytes += static_cast<char>(m_random() & 0xFF);
        bytes += static_cast<char>(m_random() & 0xFF);
        ++m_noise.strayStart;
        break;
    default: {
        // The start of a hex block that breaks off: a JPEG's first bytes,
        // then random pairs.
        bytes += "CAM_B\r\nFF D8 FF E0 ";
        // 1 to 64 pairs of three characters each, with no end marker after them.
        const unsigned pairs = 1 + m_random() % 64;
        for (unsigned i = 0; i < pairs; ++i) {
            const unsigned b = m_random() & 0xFF;
            bytes += digits[b >> 4];
            bytes += digits[b & 15];
            bytes += ' ';
        }
        ++m_noise.cutBlock;
        break;
    }
    }
}

std::string_view Sender::Ready(std::int64_t nowUs, std::size_t max)
{
    MakeNoise(nowUs);
    if (m_queue.empty() || max == 0)
        return {};
    Segment &head = m_queue.front();
    if (nowUs < head.dueUs)
        return {};
    // Starts the pause once; the flag keeps the same offset from starting it again when the pause
    // is over.
    if (head.pos == head.stallAt && !head.stalled) {
        head.stalled = true;
        m_pauseUntilUs = nowUs + static_cast<std::int64_t>(m_config.stallMs) * 1000;
    }
    if (nowUs < m_pauseUntilUs)
        return {};
    // Stays due on every call until Vanished() sets the flag, so nothing passes this offset before
    // then.
    if (head.pos == head.vanishAt && !head.vanished) {
        m_vanishDue = true;
        return {};
    }

    std::size_t count = head.bytes.size() - head.pos;
    // The piece must end exactly at the offset: the checks above compare for equality and would
    // miss a position that had jumped past it.
    if (head.pos < head.stallAt && !head.stalled)
        count = std::min(count, head.stallAt - head.pos);
    if (head.pos < head.vanishAt && !head.vanished)
        count = std::min(count, head.vanishAt - head.pos);
    if (const std::int64_t byteUs = ByteUs(); byteUs > 0) {
        // After an idle spell the line is at most 20 ms behind, so at 9600 bit/s the first piece
        // holds up to 20 bytes (20000 / 1041 + 1).
        m_nextByteUs = std::max(m_nextByteUs, nowUs - CatchUpUs);
        if (nowUs < m_nextByteUs)
            return {};
        count = std::min(count, static_cast<std::size_t>((nowUs - m_nextByteUs) / byteUs + 1));
    }
    count = std::min(count, max);
    // The view points into the head segment, so it has to be used before Sent() or Queue() changes
    // the queue.
    return std::string_view(head.bytes).substr(head.pos, count);
}

void Sender::Sent(std::size_t count, std::int64_t nowUs)
{
    if (m_queue.empty() || count == 0)
        return;
    Segment &head = m_queue.front();
    count = std::min(count, head.bytes.size() - head.pos);
    head.pos += count;
    m_nextByteUs += static_cast<std::int64_t>(count) * ByteUs();
    if (head.pos == head.bytes.size()) {
        const bool answer = head.isAnswer;
        m_queue.pop_front();
        // Noise starts afresh one step after an answer; otherwise the time the answer took would
        // come out as a burst.
        if (answer && m_config.noiseRate > 0)
            m_nextNoiseUs = nowUs + 1'000'000LL / m_config.noiseRate;
    }
}

std::int64_t Sender::NextDueUs(std::int64_t nowUs) const
{
    if (m_queue.empty()) {
        const bool noiseLeft = m_config.noiseLimit < 0 || m_noise.bytes < m_config.noiseLimit;
        // Before the first noise is scheduled m_nextNoiseUs is -1, which would read as "nothing
        // due"; 0 means at once.
        return m_config.noiseRate > 0 && noiseLeft ? std::max<std::int64_t>(m_nextNoiseUs, 0) : -1;
    }
    const Segment &head = m_queue.front();
    std::int64_t due = head.dueUs;
    if (head.pos == head.stallAt && !head.stalled)
        due = std::max(due, nowUs); // the pause starts at the next call
    else
        due = std::max(due, m_pauseUntilUs);
    if (ByteUs() > 0)
        due = std::max(due, m_nextByteUs);
    return due;
}

void Sender::Vanished()
{
    m_vanishDue = false;
    // Lets Ready() go on past the offset, so the rest of the block follows.
    if (!m_queue.empty() && m_queue.front().pos == m_queue.front().vanishAt)
        m_queue.front().vanished = true;
}

bool Sender::Idle() const
{
    return std::none_of(m_queue.begin(), m_queue.end(), [](const Segment &s) { return s.isAnswer; });
}

} // namespace sim
