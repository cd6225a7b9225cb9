/*
 * Plays the camera's side of the line: received bytes are cut into command lines, and each line
 * yields at most one answer, either text or a framed picture. The unfinished line, the settings
 * and the wait for a picture number live in the device, so a command may arrive split over several
 * Receive() calls. Picture answers pass through Counted(), which can swap one of them for a
 * damaged copy.
 */
#include "tools/sim/Device.h"

#include "tools/sim/TestCard.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast.
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A dial command: "ATD", optionally "T" or "P", then the number.
bool IsDial(const std::string &upper, std::string &number)
{
    // Expects text already in capitals. "ATDT 0123" gives the number "0123"; a bare "ATD" is still
    // a dial command, with an empty number.
    if (upper.rfind("ATD", 0) != 0)
        return false;
    std::string_view rest(upper);
    rest.remove_prefix(3);
    if (!rest.empty() && (rest.front() == 'T' || rest.front() == 'P'))
        rest.remove_prefix(1);
    number = std::string(Trim(rest));
    return true;
}

} // namespace

std::string WithUndefinedHuffmanTable(std::string jpeg)
{
    // Start of scan: FF DA, length (2), component count, then per
    // component its id and the DC/AC table numbers in one byte.
    for (std::size_t i = 0; i + 4 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF || static_cast<unsigned char>(jpeg[i + 1]) != 0xDA)
            continue;
        const std::size_t components = static_cast<unsigned char>(jpeg[i + 4]);
        // The first component's id is at i + 5 and its table byte at i + 6, then every two bytes.
        // 0x33 selects table 3 for both DC and AC; the size test stops at a header cut short.
        for (std::size_t c = 0; c < components && i + 6 + 2 * c < jpeg.size(); ++c)
            jpeg[i + 6 + 2 * c] = static_cast<char>(0x33);
        break;
    }
    return jpeg;
}

Device::Device(DeviceConfig config) : m_config(config)
{
    // The clamp comes before the cast, since a negative count would become a huge size.
    m_stored.resize(static_cast<std::size_t>(std::clamp(m_config.storedPictures, 0, MaxStoredPictures)));
    for (int n = 1; n <= StoredPictures(); ++n) {
        CardOptions card;
        card.width = SmallWidth;
        card.height = SmallHeight;
        card.label = "SPEICHERBILD " + std::to_string(n);
        card.number = static_cast<unsigned>(n);
        card.variant = static_cast<unsigned>(n);
        // Picture numbers start at 1, the vector at 0.
        m_stored[static_cast<std::size_t>(n - 1)] = MakeTestCard(card);
    }
}

std::vector<Answer> Device::Receive(std::string_view bytes)
{
    std::vector<Answer> answers;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            // CR LF is one line end, even when the two bytes come in separate calls. Otherwise the
            // LF of "BILDE\r\n" would pass an empty line to Command(), which would take it as the
            // picture number.
            const bool lineFeedOfCR = c == '\n' && m_afterCR;
            m_afterCR = c == '\r';
            if (lineFeedOfCR)
                continue;
            std::string line;
            line.swap(m_partial);
            if (auto answer = Command(line))
                answers.push_back(std::move(*answer));
            continue;
        }
        m_afterCR = false;
        m_partial += c;
    }
    return answers;
}

std::optional<Answer> Device::Command(std::string_view raw)
{
    const std::string_view line = Trim(raw);
    // Tested before the empty line and the commands: after "BILDE" even a "CONBE" is used up as
    // the number, gets no answer and changes no setting.
    if (m_awaitingNumber) {
        // The line after "BILDE" is the number, whatever it holds.
        m_awaitingNumber = false;
        if (onLine)
            onLine(line);
        return Counted(StoredAnswer(line));
    }
    if (line.empty())
        return std::nullopt;
    if (onLine)
        onLine(line);

    // AT commands match in either case. The commands further down are compared with the line as it
    // came, so "bild" gets "ERR".
    const std::string upper = Upper(line);
    if (upper.rfind("AT", 0) == 0) {
        std::string number;
        if (IsDial(upper, number)) {
            if (number.empty())
                return Line("NO CARRIER", m_config.connectDelayMs);
            return Line("CONNECT " + std::to_string(m_config.connectRate), m_config.connectDelayMs);
        }
        return Line("OK");
    }

    struct Setting {
        std::string_view command;
        void (*apply)(DeviceSettings &);
    };
    static constexpr Setting settings[] = {
        {"CONBE", [](DeviceSettings &s) { s.flash = true; }},
        {"CONBA", [](DeviceSettings &s) { s.flash = false; }},
        {"CONSD", [](DeviceSettings &s) { s.direct = true; }},
        {"CONSI", [](DeviceSettings &s) { s.direct = false; }},
        {"CONRH", [](DeviceSettings &s) { s.size = PictureSize::Large; }},
        {"CONRL", [](DeviceSettings &s) { s.size = PictureSize::Small; }},
        {"CONDB", [](DeviceSettings &s) { s.form = DataForm::Raw; }},
        {"CONDH", [](DeviceSettings &s) { s.form = DataForm::Hex; }},
    };
    for (const Setting &s : settings)
        if (line == s.command) {
            // The setting takes effect even when acknowledgements are off and no answer follows.
            s.apply(m_settings);
            if (!m_config.acknowledge)
                return std::nullopt;
            return Line("OK " + std::string(s.command));
        }

    if (line == "BILD") {
        ++m_taken;
        CardOptions card;
        const bool large = m_settings.size == PictureSize::Large;
        card.width = large ? LargeWidth : SmallWidth;
        card.height = large ? LargeHeight : SmallHeight;
        card.label = "BRAVELKO 2.1 BILD " + std::to_string(m_taken);
        card.number = m_taken;
        card.flash = m_settings.flash;
        card.direct = m_settings.direct;
        return Counted(Picture(MakeTestCard(card)));
    }
    if (line == "BILDE") {
        m_awaitingNumber = true;
        return std::nullopt;
    }
    return Line("ERR");
}

std::optional<Answer> Device::Counted(std::optional<Answer> answer)
{
    if (!answer || !answer->isBlock)
        return answer;
    // Taken and stored pictures share this count; text answers were returned above and don't
    // advance it. The damaged JPEG is framed anew, so the bytes, the payload offsets and the kept
    // picture agree.
    if (++m_sent == m_config.brokenPicture)
        return Picture(WithUndefinedHuffmanTable(answer->picture));
    return answer;
}

Answer Device::Line(std::string text, unsigned delayMs) const
{
    Answer a;
    a.bytes = std::move(text) + "\r\n";
    a.delayMs = delayMs;
    return a;
}

Answer Device::Picture(std::string jpeg) const
{
    // Has to run before the move of jpeg below, because it reads the picture through a view.
    Block block = FrameBlock(jpeg, m_settings.form);
    Answer a;
    a.bytes = std::move(block.bytes);
    a.isBlock = true;
    a.payloadBegin = block.payloadBegin;
    a.payloadEnd = block.payloadEnd;
    a.picture = std::move(jpeg);
    return a;
}

std::optional<Answer> Device::StoredAnswer(std::string_view numberLine) const
{
    // Three digits at most keep n within 999, so it can't overflow. "007" gives 7; a number
    // outside the stored range gets no answer, not "ERR".
    if (numberLine.empty() || numberLine.size() > 3)
        return std::nullopt;
    int n = 0;
    for (char c : numberLine) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > StoredPictures())
        return std::nullopt;
    return Picture(StoredPicture(n));
}

} // namespace sim
