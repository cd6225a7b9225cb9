#include "JpegDecode.h"

#include <QByteArray>
#include <QColor>

namespace {

// The decoder's rows into an RGB32 picture of the area's size at most,
// grey where no row came.
class ImageSink : public decode::JpegRowSink {
public:
    unsigned MaxWidth() const override { return unsigned(MaxDecodedWidth); }
    unsigned MaxHeight() const override { return unsigned(MaxDecodedHeight); }
    // QImage::Format_RGB32 is made of such words.
    bool WantsWords() const override { return true; }

    bool Begin(unsigned width, unsigned height, int) override
    {
        image = QImage(int(width), int(height), QImage::Format_RGB32);
        if (image.isNull())
            return false;
        image.fill(QColor(128, 128, 128));
        return true;
    }

    unsigned char *RowBuffer(unsigned y) override { return image.scanLine(int(y)); }
    void Row(unsigned, const unsigned char *) override {}

    QImage image;
};

JpegRefusal refusalOf(decode::JpegLimit limit)
{
    switch (limit) {
    case decode::JpegLimit::Side: return JpegRefusal::SideTooLong;
    case decode::JpegLimit::Pixels: return JpegRefusal::TooManyPixels;
    case decode::JpegLimit::CoefficientMemory: return JpegRefusal::TooMuchMemory;
    case decode::JpegLimit::None:
    case decode::JpegLimit::Scans:
    case decode::JpegLimit::BlockVisits: break;
    }
    return JpegRefusal::None;
}

JpegDecodeResult resultOf(const decode::JpegResult &r, ImageSink &sink)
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
    result.limited = r.outcome == decode::JpegOutcome::Stopped;
    if (result.refusal == JpegRefusal::None)
        result.image = std::move(sink.image);
    return result;
}

} // namespace

JpegDecodeResult DecodeJpeg(const decode::JpegInput &input)
{
    ImageSink sink;
    const decode::JpegResult r = decode::DecodeJpeg(input, &sink);
    return resultOf(r, sink);
}

JpegDecodeResult DecodeJpeg(const unsigned char *data, std::size_t size)
{
    if (!data || size == 0)
        return {};
    return ::DecodeJpeg(decode::JpegInput::Memory(std::string_view(reinterpret_cast<const char *>(data), size)));
}

JpegDecodeResult DecodeJpeg(const QByteArray &data)
{
    return DecodeJpeg(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
}

QString JpegLibraryVersion()
{
    return QString::fromStdString(decode::JpegLibraryVersion());
}

decode::BlockVerdict JudgeAndDecode(const decode::JpegInput &written, decode::TakenAs takenAs,
                                    std::string_view payloadHead, JpegDecodeResult *shown)
{
    ImageSink sink;
    decode::JpegResult r;
    decode::BlockVerdict verdict = decode::JudgeBlock(written, takenAs, payloadHead, shown ? &sink : nullptr,
                                                      shown ? &r : nullptr);
    if (shown)
        *shown = resultOf(r, sink);
    return verdict;
}
