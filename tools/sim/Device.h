#pragma once
// The simulated Bravelko 2.1 camera together with its dial-up modem: takes
// the command lines received on the line and says what goes back. No I/O
// here; the pseudo-terminal side lives in pty/.
//
// Lines end with CR (LF and CR LF are taken as well); an LF right after a
// CR belongs to that CR. The modem answers every line starting with "AT";
// the camera answers its "CON.." settings with a short acknowledgement,
// "BILD" with a fresh picture and "BILDE" plus a number line with one of
// its stored pictures (five unless configured otherwise).

#include "tools/sim/Block.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class PictureSize { Small, Large };

struct DeviceSettings {
    bool flash = false;
    bool direct = false;
    PictureSize size = PictureSize::Small;
    DataForm form = DataForm::Hex;

    bool operator==(const DeviceSettings &) const = default;
};

inline constexpr int DefaultStoredPictures = 5;
inline constexpr int MaxStoredPictures = 999; // numbers have at most 3 digits
inline constexpr int SmallWidth = 160, SmallHeight = 120;
inline constexpr int LargeWidth = 640, LargeHeight = 480;

struct DeviceConfig {
    unsigned connectDelayMs = 2000;             // from the dial command to "CONNECT"
    unsigned connectRate = 9600;                // the rate named in "CONNECT <rate>"
    bool acknowledge = true;                    // camera acknowledges its settings commands
    int storedPictures = DefaultStoredPictures; // stored pictures 1 to this number
    // The picture sent as the k-th (counted from 1, fresh and stored ones
    // alike) is broken: its scan names a Huffman table that its header
    // never defines, so a decoder stops on it. 0: none.
    unsigned brokenPicture = 0;
};

// One answer to one command line.
struct Answer {
    std::string bytes;    // what goes on the line
    unsigned delayMs = 0; // pause before it may go out
    bool isBlock = false; // a picture block (see Block.h)
    std::size_t payloadBegin = 0;
    std::size_t payloadEnd = 0;
    std::string picture; // the JPEG the block carries
};

// The JPEG with the first scan's components pointing at Huffman tables 3,
// which a baseline picture never defines.
std::string WithUndefinedHuffmanTable(std::string jpeg);

class Device {
public:
    explicit Device(DeviceConfig config = {});

    // Bytes as they arrive; returns the answers to every line completed by them.
    std::vector<Answer> Receive(std::string_view bytes);

    // One command line without its ending.
    std::optional<Answer> Command(std::string_view line);

    const DeviceSettings &Settings() const { return m_settings; }
    bool AwaitingNumber() const { return m_awaitingNumber; }
    unsigned PicturesTaken() const { return m_taken; }
    // Picture blocks answered so far, fresh and stored.
    unsigned PicturesSent() const { return m_sent; }
    int StoredPictures() const { return static_cast<int>(m_stored.size()); }
    // n from 1 to StoredPictures().
    const std::string &StoredPicture(int n) const { return m_stored.at(static_cast<std::size_t>(n - 1)); }

    // Called with every line taken as a command (also the number after "BILDE").
    std::function<void(std::string_view)> onLine;

private:
    Answer Line(std::string text, unsigned delayMs = 0) const;
    Answer Picture(std::string jpeg) const;
    std::optional<Answer> StoredAnswer(std::string_view numberLine) const;
    std::optional<Answer> Counted(std::optional<Answer> answer);

    DeviceConfig m_config;
    DeviceSettings m_settings;
    std::vector<std::string> m_stored;
    std::string m_partial;
    bool m_afterCR = false;
    bool m_awaitingNumber = false;
    unsigned m_taken = 0;
    unsigned m_sent = 0;
};

} // namespace sim
