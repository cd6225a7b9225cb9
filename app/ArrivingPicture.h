#pragma once
// "Bilder → Bild während der Übertragung zeigen": the block coming in on the
// live line shown as far as its bytes have come. After each live scan the
// window offers the received text (Offer); while a block has begun and not
// ended, its text so far is decoded off the user-interface thread, at most
// every IntervalMs and only when new bytes came: its hex pairs taken as the
// live scan takes them, then the one JPEG decoder, which shows what it has
// and leaves the rest grey. Nothing is written and no box raised for data
// not there yet. The picture written at the end marker replaces it as
// before; a block cut short by a new start marker leaves what was shown.

#include "picture/JpegDecode.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ArrivingPicture : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 250;

    explicit ArrivingPicture(QObject *parent = nullptr);
    ~ArrivingPicture() override;

    // Whether the menu item is checked; kept in bravelko.conf.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    static bool Remembered();

    // The received text after a live scan, in hex mode (raw: false) or not,
    // with where the block the scan is inside of starts (none when it is
    // outside one: decode::ScanProgress::OpenBlock()). Costs a copy of what
    // came since the last call: the open block's text is kept, not copied
    // whole for each decode. `edits` is the text's edit count: another
    // count means another text.
    void Offer(std::string_view text, bool hex, quint64 edits, std::optional<std::size_t> openBlock);

    // What the status line says of the block coming in: "Bild kommt:
    // 12.345 B, 1.380 B/s, seit 9 s"; empty while none comes.
    QString Note() const;

    // Waits for a decode under way (tests).
    void WaitForDone() { m_pool.waitForDone(); }
    // The memory held for the open block's copy (tests).
    std::size_t HeldBytes() const { return m_block.capacity(); }

signals:
    // A partial picture of the block begun at `start` in the text.
    void Partial(const JpegDecodeResult &picture, std::size_t start);

private:
    void decoded(const JpegDecodeResult &picture, std::size_t start, quint64 generation, std::string block);

    bool m_enabled = false;
    quint64 m_edits = 0;
    bool m_open = false;       // a block has begun and not ended
    std::size_t m_start = 0;   // where its start marker stands
    std::size_t m_offered = 0; // its text's length at the last decode
    std::size_t m_bytes = 0;   // its bytes so far (a third of its hex text)
    // On the program's tick count (platform::GetTickCount), as every other
    // time of the window: when its start marker was seen, and when the last
    // decode began (none yet: empty).
    std::uint32_t m_since = 0;
    std::optional<std::uint32_t> m_lastDecode;
    // The open block's text so far, copied a tick's new bytes at a time;
    // lent to the decode while it runs (and then not added to).
    std::string m_block;
    bool m_lent = false;
    quint64 m_generation = 0; // raised for each block and each other text
    QThreadPool m_pool;
};
