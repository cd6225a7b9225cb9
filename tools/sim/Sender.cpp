#include "tools/sim/Sender.h"

#include <algorithm>

namespace sim {
namespace {
// A paced line that was idle may catch up this much, no more, so that the
// poll loop waking a little late does not slow the line down.
constexpr std::int64_t kCatchUpUs = 20000;
constexpr std::size_t kMaxNoiseBurst = 64;
} // namespace

Sender::Sender(SenderConfig config) : config_(config), random_(config.noiseStart) {}

std::int64_t Sender::ByteUs() const
{
    return config_.rate == 0 ? 0 : 10'000'000LL / config_.rate;
}

void Sender::Queue(const Answer &answer, std::int64_t nowUs)
{
    Segment s;
    s.bytes = answer.bytes;
    s.dueUs = nowUs + static_cast<std::int64_t>(answer.delayMs) * 1000;
    if (answer.isBlock) {
        if (config_.cutAfter >= 0) {
            const std::size_t end = std::min(answer.payloadEnd,
                                             answer.payloadBegin + static_cast<std::size_t>(config_.cutAfter));
            if (end < answer.payloadEnd)
                s.bytes.resize(end);
        }
        if (config_.stallAfter >= 0 && static_cast<std::size_t>(config_.stallAfter) < s.bytes.size())
            s.stallAt = static_cast<std::size_t>(config_.stallAfter);
        if (config_.vanishAfter >= 0 && static_cast<std::size_t>(config_.vanishAfter) < s.bytes.size())
            s.vanishAt = static_cast<std::size_t>(config_.vanishAfter);
    }
    // Noise not yet on the line gives way to the answer.
    while (!queue_.empty() && !queue_.back().isAnswer && queue_.back().pos == 0)
        queue_.pop_back();
    queue_.push_back(std::move(s));
}

void Sender::MakeNoise(std::int64_t nowUs)
{
    if (config_.noiseRate == 0 || !queue_.empty())
        return;
    const std::int64_t step = 1'000'000LL / config_.noiseRate;
    if (nextNoiseUs_ < 0)
        nextNoiseUs_ = nowUs + step;
    if (nowUs < nextNoiseUs_)
        return;
    std::size_t count = 1 + static_cast<std::size_t>(step == 0 ? kMaxNoiseBurst : (nowUs - nextNoiseUs_) / step);
    // Above 64 000 bytes a second a burst holds a millisecond's worth, so
    // that the poll loop's millisecond wake-ups keep up with the rate.
    count = std::min(count, std::max<std::size_t>(kMaxNoiseBurst, config_.noiseRate / 1000));
    if (config_.noiseLimit >= 0) {
        if (noise_.bytes >= config_.noiseLimit)
            return;
        count = std::min(count, static_cast<std::size_t>(config_.noiseLimit - noise_.bytes));
    }
    Segment s;
    s.isAnswer = false;
    s.dueUs = nowUs;
    if (config_.markerEvery > 0 && untilMarker_ < 0)
        untilMarker_ = config_.markerEvery / 2 + random_() % config_.markerEvery;
    while (s.bytes.size() < count) {
        if (config_.markerEvery > 0 && untilMarker_-- == 0) {
            AddMarker(s.bytes);
            untilMarker_ = config_.markerEvery / 2 + random_() % config_.markerEvery;
        } else {
            s.bytes += static_cast<char>(random_() & 0xFF);
        }
    }
    if (config_.noiseLimit >= 0 && noise_.bytes + static_cast<long long>(s.bytes.size()) > config_.noiseLimit)
        s.bytes.resize(static_cast<std::size_t>(config_.noiseLimit - noise_.bytes));
    noise_.bytes += static_cast<long long>(s.bytes.size());
    nextNoiseUs_ = std::max(nextNoiseUs_ + static_cast<std::int64_t>(count) * step, nowUs - kCatchUpUs);
    queue_.push_back(std::move(s));
}

void Sender::AddMarker(std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    switch (random_() % 3) {
    case 0:
        bytes += "CAM_E";
        ++noise_.strayEnd;
        break;
    case 1:
        bytes += "CAM_B";
        bytes += static_cast<char>(random_() & 0xFF);
        bytes += static_cast<char>(random_() & 0xFF);
        ++noise_.strayStart;
        break;
    default: {
        // The start of a hex block that breaks off: a JPEG's first bytes,
        // then random pairs.
        bytes += "CAM_B\r\nFF D8 FF E0 ";
        const unsigned pairs = 1 + random_() % 64;
        for (unsigned i = 0; i < pairs; ++i) {
            const unsigned b = random_() & 0xFF;
            bytes += digits[b >> 4];
            bytes += digits[b & 15];
            bytes += ' ';
        }
        ++noise_.cutBlock;
        break;
    }
    }
}

std::string_view Sender::Ready(std::int64_t nowUs, std::size_t max)
{
    MakeNoise(nowUs);
    if (queue_.empty() || max == 0)
        return {};
    Segment &head = queue_.front();
    if (nowUs < head.dueUs)
        return {};
    if (head.pos == head.stallAt && !head.stalled) {
        head.stalled = true;
        pauseUntilUs_ = nowUs + static_cast<std::int64_t>(config_.stallMs) * 1000;
    }
    if (nowUs < pauseUntilUs_)
        return {};
    if (head.pos == head.vanishAt && !head.vanished) {
        vanishDue_ = true;
        return {};
    }

    std::size_t count = head.bytes.size() - head.pos;
    if (head.pos < head.stallAt && !head.stalled)
        count = std::min(count, head.stallAt - head.pos);
    if (head.pos < head.vanishAt && !head.vanished)
        count = std::min(count, head.vanishAt - head.pos);
    if (const std::int64_t byteUs = ByteUs(); byteUs > 0) {
        nextByteUs_ = std::max(nextByteUs_, nowUs - kCatchUpUs);
        if (nowUs < nextByteUs_)
            return {};
        count = std::min(count, static_cast<std::size_t>((nowUs - nextByteUs_) / byteUs + 1));
    }
    count = std::min(count, max);
    return std::string_view(head.bytes).substr(head.pos, count);
}

void Sender::Sent(std::size_t count, std::int64_t nowUs)
{
    if (queue_.empty() || count == 0)
        return;
    Segment &head = queue_.front();
    count = std::min(count, head.bytes.size() - head.pos);
    head.pos += count;
    nextByteUs_ += static_cast<std::int64_t>(count) * ByteUs();
    if (head.pos == head.bytes.size()) {
        const bool answer = head.isAnswer;
        queue_.pop_front();
        if (answer && config_.noiseRate > 0)
            nextNoiseUs_ = nowUs + 1'000'000LL / config_.noiseRate;
    }
}

std::int64_t Sender::NextDueUs(std::int64_t nowUs) const
{
    if (queue_.empty()) {
        const bool noiseLeft = config_.noiseLimit < 0 || noise_.bytes < config_.noiseLimit;
        return config_.noiseRate > 0 && noiseLeft ? std::max<std::int64_t>(nextNoiseUs_, 0) : -1;
    }
    const Segment &head = queue_.front();
    std::int64_t due = head.dueUs;
    if (head.pos == head.stallAt && !head.stalled)
        due = std::max(due, nowUs); // the pause starts at the next call
    else
        due = std::max(due, pauseUntilUs_);
    if (ByteUs() > 0)
        due = std::max(due, nextByteUs_);
    return due;
}

void Sender::Vanished()
{
    vanishDue_ = false;
    if (!queue_.empty() && queue_.front().pos == queue_.front().vanishAt)
        queue_.front().vanished = true;
}

bool Sender::Idle() const
{
    return std::none_of(queue_.begin(), queue_.end(), [](const Segment &s) { return s.isAnswer; });
}

} // namespace sim
