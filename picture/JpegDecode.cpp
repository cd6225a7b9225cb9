/*
 * Turns JPEG data from memory, a file or a block being judged into a QImage with a report of how
 * the decode went. One sink serves one decode: the decoder fills its image through Begin() and
 * RowBuffer(), then Result() joins the decoder's report with that image. Result() has to come
 * last, as it moves the image out of the sink.
 */
#include "JpegDecode.h"

#include "decode/RegularFile.h"
#include "platform/core/SystemReason.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>

namespace {

JpegRefusal refusalOf(decode::JpegLimit limit)
{
    switch (limit) {
    case decode::JpegLimit::Side: return JpegRefusal::SideTooLong;
    case decode::JpegLimit::Pixels: return JpegRefusal::TooManyPixels;
    case decode::JpegLimit::CoefficientMemory: return JpegRefusal::TooMuchMemory;
    // These limits map to no refusal, so Result() keeps the picture decoded up to there.
    case decode::JpegLimit::None:
    case decode::JpegLimit::Scans:
    case decode::JpegLimit::BlockVisits: break;
    }
    return JpegRefusal::None;
}

} // namespace

bool JpegImageSink::Begin(unsigned width, unsigned height, int)
{
    m_image = QImage(int(width), int(height), QImage::Format_RGB32);
    // QImage is null for an empty size or when its memory can't be had; scanLine() would then have
    // no row to give.
    if (m_image.isNull())
        return false;
    // A new QImage's pixels are uninitialized, so rows that never arrive would show random memory
    // without this.
    m_image.fill(QColor(128, 128, 128));
    return true;
}

unsigned char *JpegImageSink::RowBuffer(unsigned y)
{
    // The pointer leads into the image itself, which is why Row() has nothing to copy.
    return m_image.scanLine(int(y));
}

JpegDecodeResult JpegImageSink::Result(const decode::JpegResult &r)
{
    JpegDecodeResult result;
    result.isJpeg = r.isJpeg;
    if (!r.isJpeg)
        return result;
    result.fullSize = QSize(int(r.width), int(r.height));
    result.coefficientBytes = r.coefficientBytes;
    result.scans = r.scans;
    if (r.outcome == decode::JpegOutcome::Failed)
        result.errorCode = r.errorCode;
    else if (r.outcome == decode::JpegOutcome::Refused)
        result.refusal = refusalOf(r.limit);
    // A decode stopped at the scan limit ends here with limited true, refusal None and its image
    // kept.
    result.limited = r.outcome == decode::JpegOutcome::Stopped;
    // Needs the refusal set above. A failed decode keeps its partial image beside the errorCode.
    if (result.refusal == JpegRefusal::None)
        result.image = std::move(m_image);
    return result;
}

JpegDecodeResult DecodeJpegImage(const decode::JpegInput &input)
{
    JpegImageSink sink;
    const decode::JpegResult r = decode::DecodeJpeg(input, &sink);
    return sink.Result(r);
}

JpegDecodeResult DecodeJpegImage(const unsigned char *data, std::size_t size)
{
    if (!data || size == 0)
        return {};
    // The view borrows the caller's bytes, which must stay valid until the decode returns.
    return ::DecodeJpegImage(decode::JpegInput::Memory(std::string_view(reinterpret_cast<const char *>(data), size)));
}

JpegDecodeResult DecodeJpegImage(const QByteArray &data)
{
    return DecodeJpegImage(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
}

JpegDecodeResult DecodeJpegFile(const QString &fileName, unsigned maxWidth, unsigned maxHeight, QString *error)
{
    const auto cannotRead = [&](const std::string &reason) {
        if (error)
            *error = QStringLiteral("%1 kann nicht gelesen werden: %2")
                         .arg(QDir::toNativeSeparators(fileName), QString::fromStdString(reason));
    };
    // Only a regular file, opened without waiting: a FIFO under a picture's
    // name would hold the caller until someone writes to it.
    decode::RegularFile file;
    if (!file.Open(QFile::encodeName(fileName).toStdString())) {
        cannotRead(file.Reason());
        return {};
    }
    JpegImageSink sink(maxWidth, maxHeight);
    const decode::JpegResult r = decode::DecodeJpeg(decode::JpegInput::File(file.Descriptor(), 0, file.Size()), &sink);
    if (r.readError)
        cannotRead(platform::SystemReason(r.readError));
    return sink.Result(r);
}

QString JpegLibraryVersion()
{
    return QString::fromStdString(decode::JpegLibraryVersion());
}

decode::BlockVerdict JudgeAndDecode(const decode::JpegInput &written, decode::TakenAs takenAs,
                                    std::string_view payloadHead, JpegDecodeResult *shown)
{
    JpegImageSink sink;
    decode::JpegResult r;
    // Without `shown` the judge gets neither sink nor result, and only the verdict comes back.
    decode::BlockVerdict verdict = decode::JudgeBlock(written, takenAs, payloadHead, shown ? &sink : nullptr,
                                                      shown ? &r : nullptr);
    if (shown)
        *shown = sink.Result(r);
    return verdict;
}
