/*
 * Shows the block still being received as partial pictures. Offer keeps a copy of the open block's
 * text and moves it into a job on the pool's thread; the job decodes it and posts text and picture
 * back to decoded, which returns the text and emits Partial. m_lent marks the time the text is
 * away, and m_generation tells whether a result still belongs to the block now open.
 */
#include "ArrivingPicture.h"

#include "PictureFolder.h"

#include "decode/scan/BlockScan.h"
#include "platform/core/Ticks.h"

#include <QLocale>
#include <QSettings>

#include <string>

namespace {

const QString EnabledKey = QStringLiteral("Bilder/BildWaehrendUebertragung");

constexpr std::string_view StartMarker = "CAM_B";
constexpr std::string_view EndMarker = "CAM_E";

} // namespace

ArrivingPicture::ArrivingPicture(QObject *parent) : QObject(parent), m_enabled(Remembered())
{
    m_pool.setMaxThreadCount(1);
}

ArrivingPicture::~ArrivingPicture()
{
    // The job uses `this` to post its result, so it must have ended before the members go.
    m_pool.waitForDone();
}

bool ArrivingPicture::Remembered()
{
    const QSettings settings(SettingsFileName(), QSettings::IniFormat);
    return settings.value(EnabledKey, false).toBool();
}

void ArrivingPicture::SetEnabled(bool on)
{
    m_enabled = on;
    // Switched on again in mid-block, the next Offer takes the block as new: its text is copied
    // from the start marker and its time counts from then.
    m_open = false;
    QSettings settings(SettingsFileName(), QSettings::IniFormat);
    settings.setValue(EnabledKey, on);
}

void ArrivingPicture::Offer(std::string_view text, bool hex, quint64 edits, std::optional<std::size_t> openBlock)
{
    if (!m_enabled || !hex) {
        m_open = false;
        return;
    }
    if (edits != m_edits) {
        m_edits = edits;
        m_open = false;
        ++m_generation;
    }
    if (!openBlock || *openBlock >= text.size()) {
        // No block, or the last one has ended: the live scan writes it, and
        // its copy's memory goes (a block may have been many megabytes).
        m_open = false;
        if (!m_lent)
            std::string().swap(m_block);
        return;
    }
    const std::size_t start = *openBlock;
    if (!m_open || start != m_start) {
        m_open = true;
        m_start = start;
        m_offered = 0;
        m_since = platform::GetTickCount();
        m_lastDecode.reset();
        ++m_generation;
        if (!m_lent)
            std::string().swap(m_block);
    }
    const std::size_t length = text.size() - start;
    // A byte takes three characters: a block text of 307 gives (307 - 5 - 2) / 3 = 100 bytes. The
    // length test keeps the unsigned subtraction from wrapping.
    m_bytes = length > StartMarker.size() + 2 ? (length - StartMarker.size() - 2) / 3 : 0;
    if (m_lent)
        return;
    // m_block holds the block's text up to the last append: with 1000 characters held and 1400
    // there, 400 are copied, including what came during a decode.
    m_block.append(text.substr(start + m_block.size()));
    const std::uint32_t now = platform::GetTickCount();
    if (length <= m_offered || (m_lastDecode && now - *m_lastDecode < std::uint32_t(IntervalMs)))
        return;
    m_offered = length;
    m_lastDecode = now;
    m_lent = true;
    m_pool.start([this, block = std::move(m_block), start, generation = m_generation]() mutable {
        // Closed with an end marker, so that the live scan's own hex
        // decoding gives the block's bytes so far.
        block += EndMarker;
        JpegDecodeResult picture;
        decode::ScanBlocks(block, decode::ScanMode::LiveHex, [&picture](std::string_view bytes) {
            picture = DecodeJpegImage(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
            return false;
        });
        // The end marker comes off again, so that the text can be continued where it stopped.
        block.resize(block.size() - EndMarker.size());
        QMetaObject::invokeMethod(
            this,
            [this, picture, start, generation, block = std::move(block)]() mutable {
                decoded(picture, start, generation, std::move(block));
            },
            Qt::QueuedConnection);
    });
    m_block.clear();
}

void ArrivingPicture::decoded(const JpegDecodeResult &picture, std::size_t start, quint64 generation, std::string block)
{
    // The text comes back to be added to, unless another block began.
    m_lent = false;
    const bool same = generation == m_generation;
    // For another block the old text is dropped, and the next Offer copies the new one from its
    // start marker.
    m_block = same && m_open ? std::move(block) : std::string();
    // Only while the block is still coming: the written picture has the
    // last word.
    if (m_open && same && !picture.image.isNull())
        emit Partial(picture, start);
}

QString ArrivingPicture::Note() const
{
    if (!m_enabled || !m_open)
        return {};
    const QLocale german(QLocale::German, QLocale::Germany);
    // At least 1 ms, as the rate divides by it: 3000 bytes after 2500 ms give 1200 B/s and "seit 2
    // s".
    const qint64 ms = std::max<qint64>(1, qint64(platform::GetTickCount() - m_since));
    return QStringLiteral("Bild kommt: %1 B, %2 B/s, seit %3 s")
        .arg(german.toString(qulonglong(m_bytes)), german.toString(qRound64(double(m_bytes) * 1000 / double(ms))),
             german.toString(ms / 1000));
}
