#pragma once
// The camera's transmitter: the answers waiting to go out, paced to the
// line rate, with the faults the simulator can put on the line (a pause
// inside a block, a block cut off, noise between answers). Time is passed
// in, in microseconds, so the pacing runs on any clock.

#include "tools/sim/Device.h"

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>

namespace sim {

struct SenderConfig {
    unsigned rate = 9600;         // bits per second, 10 bits a byte; 0: unpaced
    long long stallAfter = -1;    // pause after this many bytes of a block; -1: never
    unsigned stallMs = 0;         // how long that pause lasts
    long long cutAfter = -1;      // end a block after this many payload bytes; -1: never
    unsigned noiseRate = 0;       // random bytes per second between answers; 0: none
    std::uint32_t noiseStart = 1; // start value of the noise generator
    long long vanishAfter = -1;   // the device goes away after this many bytes of a block; -1: never
    long long noiseLimit = -1;    // no more noise after this many bytes of it; -1: no limit
    unsigned markerEvery = 0;     // about every this many noise bytes a stray marker; 0: none
};

// Stray markers sprinkled into the noise, by kind.
struct NoiseCounts {
    long long bytes = 0;     // noise bytes put out, markers included
    unsigned strayEnd = 0;   // "CAM_E" alone
    unsigned strayStart = 0; // "CAM_B" and two characters, no end
    unsigned cutBlock = 0;   // "CAM_B" CR LF and some hex pairs, no end
};

class Sender {
public:
    explicit Sender(SenderConfig config = {});

    // Puts an answer behind those waiting; its delay counts from now.
    void Queue(const Answer &answer, std::int64_t nowUs);

    // The bytes that may go out now, at most max. They stay queued until
    // Sent() says how many of them were written.
    std::string_view Ready(std::int64_t nowUs, std::size_t max);
    void Sent(std::size_t count, std::int64_t nowUs);

    // When Ready() will next have something (may be now or in the past);
    // -1 when nothing is waiting and no noise is due.
    std::int64_t NextDueUs(std::int64_t nowUs) const;

    // No answer waiting (noise does not count).
    bool Idle() const;

    // A block has reached the point where the device goes away: nothing
    // more goes out until Vanished() says the device is back.
    bool VanishDue() const { return m_vanishDue; }
    void Vanished();

    // The noise made so far (queued, not necessarily on the line yet).
    const NoiseCounts &Noise() const { return m_noise; }

private:
    struct Segment {
        std::string bytes;
        std::size_t pos = 0;
        std::int64_t dueUs = 0;
        bool isAnswer = true;
        std::size_t stallAt = std::string::npos; // offset in bytes where the pause starts
        bool stalled = false;
        std::size_t vanishAt = std::string::npos; // offset in bytes where the device goes away
        bool vanished = false;
    };

    std::int64_t ByteUs() const;
    void MakeNoise(std::int64_t nowUs);
    void AddMarker(std::string &bytes);

    SenderConfig m_config;
    std::deque<Segment> m_queue;
    std::int64_t m_nextByteUs = 0;   // the line is free for the next byte from then on
    std::int64_t m_pauseUntilUs = 0; // end of a pause inside a block
    std::int64_t m_nextNoiseUs = -1;
    bool m_vanishDue = false;
    std::mt19937 m_random;
    NoiseCounts m_noise;
    long long m_untilMarker = -1; // noise bytes before the next stray marker
};

} // namespace sim
