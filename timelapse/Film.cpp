/*
 * Turns a list of still pictures into a film, one frame for each picture that decodes, using
 * FFmpeg's encoders and muxers. WriteFilm settles the frame size, sets up an Encoder, then takes
 * each picture through decoding, fitting on a black canvas, conversion to YUV 4:2:0 and
 * Encoder::send, which writes the packets. Everything goes to a partial file, renamed to the
 * film's name only once the trailer is written and the file closed without error. The FFmpeg calls
 * depend on their order: codec opened, parameters copied, file opened, header, frames, flush,
 * trailer.
 */
#include "Film.h"

#include "picture/JpegDecode.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// The size the header of a picture gives; invalid when it has none.
QSize headerSize(const QString &path)
{
    // A sink that takes nothing: the decoder stops after the header.
    class HeaderOnly : public decode::JpegRowSink {
    public:
        bool Begin(unsigned, unsigned, int) override { return false; }
        void Row(unsigned, const unsigned char *) override {}
    } sink;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const decode::JpegResult r = decode::DecodeJpeg(
        decode::JpegInput::File(file.handle(), 0, std::uint64_t(file.size())), &sink);
    // The invalid QSize is -1 by -1, so it changes nothing when the caller merges sizes with
    // expandedTo().
    return r.isJpeg ? QSize(int(r.width), int(r.height)) : QSize();
}

// The encoder's state, freed in every case.
struct Encoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scale = nullptr;
    // Set once avio_open() has succeeded; the destructor closes format->pb only while it is set.
    bool opened = false;

    ~Encoder()
    {
        // These calls accept null, so an early return may leave any of the members unset. The
        // stream has no call of its own because it belongs to the format context.
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (opened)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends a frame (null: the end) and writes the packets it gives.
    int send(const AVFrame *f)
    {
        int rc = avcodec_send_frame(codec, f);
        if (rc < 0)
            return rc;
        for (;;) {
            rc = avcodec_receive_packet(codec, packet);
            // Neither code is an error: EAGAIN means the encoder wants another frame first, EOF
            // that it is drained after the null frame. Reading until one of them comes keeps the
            // encoder ready for the next send.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return 0;
            if (rc < 0)
                return rc;
            // The codec counts in frames, but the muxer may have chosen another time base when the
            // header was written. With 1/1000 in the stream and 25 fps, frame 5 becomes 200.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so it can be
            // reused without an unref.
            rc = av_interleaved_write_frame(format, packet);
            if (rc < 0)
                return rc;
        }
    }
};

// The picture scaled to fit `size`, centred on black.
QImage framed(const QImage &picture, const QSize &size)
{
    // RGB32 has four bytes a pixel, which the copy below and the AV_PIX_FMT_RGB32 scaler input
    // both rely on.
    QImage fitted = picture.convertToFormat(QImage::Format_RGB32);
    if (fitted.size() != size)
        fitted = fitted.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (fitted.size() == size)
        return fitted;
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    // A 1600×1200 picture in a 1920×1080 film is scaled to 1440×1080, so x is 240 and y is 0; the
    // copy then starts 960 bytes into each row.
    const int x = (size.width() - fitted.width()) / 2;
    const int y = (size.height() - fitted.height()) / 2;
    for (int row = 0; row < fitted.height(); ++row)
        std::memcpy(canvas.scanLine(y + row) + 4 * x, fitted.constScanLine(row), 4 * std::size_t(fitted.width()));
    return canvas;
}

} // namespace

FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                     const FilmProgress &progress)
{
    FilmResult result;
    auto fail = [&](const QString &why) {
        result.outcome = FilmResult::Failed;
        result.message = FilmFailure(fileName, why);
        return result;
    };
    if (pictures.isEmpty())
        return fail(QStringLiteral("keine Bilder dafür"));
    if (options.fps < 1 || options.fps > 120)
        return fail(QStringLiteral("Bilder pro Sekunde %1 (1 bis 120)").arg(options.fps));

    QSize size = options.size;
    if (size.isEmpty()) {
        // Width and height grow separately: 1920×1080 and 1200×1600 together give 1920×1600.
        for (const QString &p : pictures)
            size = size.expandedTo(headerSize(p));
        if (size.isEmpty())
            return fail(QStringLiteral("keins der Bilder lässt sich lesen"));
    }
    // YUV 4:2:0 halves the colour planes both ways, so both sides are made even: 1921 becomes
    // 1920, and 1 becomes 0 and is then raised to 2.
    size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    if (size.width() > 7680 || size.height() > 4320)
        return fail(QStringLiteral("Größe %1×%2 (höchstens 7680×4320)").arg(size.width()).arg(size.height()));
    result.size = size;

    const bool webm = fileName.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    // A name of its own beside the film's, so the film appears whole.
    const QString partial = FilmPartialName(fileName, QCoreApplication::applicationPid());
    const QByteArray partialName = QFile::encodeName(partial);

    // The libraries' notes on their settings are not the user's business;
    // their errors come back as codes.
    av_log_set_level(AV_LOG_ERROR);
    Encoder e;
    // The container is named outright, so the partial file's ending plays no part in the choice.
    int rc = avformat_alloc_output_context2(&e.format, nullptr, webm ? "webm" : "mp4", partialName.constData());
    if (rc < 0 || !e.format)
        return fail(avError(rc));
    const AVCodec *codec = avcodec_find_encoder(webm ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264);
    if (!codec)
        return fail(webm ? QStringLiteral("kein VP9-Kodierer in FFmpeg")
                         : QStringLiteral("kein H.264-Kodierer in FFmpeg"));
    e.stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.stream || !e.codec || !e.frame || !e.packet)
        return fail(QStringLiteral("kein Speicher"));
    e.codec->width = size.width();
    e.codec->height = size.height();
    // With one tick per frame, a frame's pts is simply its number.
    e.codec->time_base = AVRational{1, options.fps};
    e.codec->framerate = AVRational{options.fps, 1};
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // At most ten seconds between key frames, 250 frames at 25 fps; longer gaps would make seeking
    // coarser.
    e.codec->gop_size = options.fps * 10;
    e.codec->thread_count = 0;
    // Such containers keep the codec's headers in their own header; the flag has to be set before
    // the codec is opened.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *settings = nullptr;
    if (webm) {
        av_dict_set(&settings, "deadline", "good", 0);
        av_dict_set(&settings, "cpu-used", "5", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        av_dict_set(&settings, "crf", "32", 0);
        // For libvpx, a bit rate of 0 makes crf a constant quality instead of a quality under a
        // rate limit.
        av_dict_set(&settings, "b", "0", 0);
    } else {
        // x264's quality at its "veryfast" pace: a time-lapse of a still
        // camera compresses well either way.
        av_dict_set(&settings, "preset", "veryfast", 0);
        av_dict_set(&settings, "crf", "23", 0);
    }
    rc = avcodec_open2(e.codec, codec, &settings);
    av_dict_free(&settings);
    if (rc < 0)
        return fail(avError(rc));
    // Copied only after opening, because that is when the encoder fills in its extradata.
    rc = avcodec_parameters_from_context(e.stream->codecpar, e.codec);
    if (rc < 0)
        return fail(avError(rc));
    e.stream->time_base = e.codec->time_base;
    e.stream->avg_frame_rate = e.codec->framerate;

    rc = avio_open(&e.format->pb, partialName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return fail(avError(rc));
    e.opened = true;
    // For the exits while the file is open. It closes before removing, since Windows won't delete
    // an open file, and clears the flag so that the destructor doesn't close again.
    auto discard = [&] {
        avio_closep(&e.format->pb);
        e.opened = false;
        QFile::remove(partial);
    };
    rc = avformat_write_header(e.format, nullptr);
    if (rc < 0) {
        discard();
        return fail(avError(rc));
    }
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = size.width();
    e.frame->height = size.height();
    // The buffer is sized from the format, width and height set just above.
    rc = av_frame_get_buffer(e.frame, 0);
    if (rc < 0) {
        discard();
        return fail(avError(rc));
    }
    // Source and target sizes are equal: framed() has done the scaling, and only the colour format
    // changes here.
    e.scale = sws_getContext(size.width(), size.height(), AV_PIX_FMT_RGB32, size.width(), size.height(),
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.scale) {
        discard();
        return fail(QStringLiteral("keine Farbumwandlung"));
    }

    const int total = int(pictures.size());
    for (int i = 0; i < total; ++i) {
        // Asked before each picture, with the number already dealt with, skipped ones included;
        // false cancels the film.
        if (progress && !progress(i, total)) {
            discard();
            result.outcome = FilmResult::Cancelled;
            return result;
        }
        const JpegDecodeResult decoded = DecodeJpegFile(pictures.at(i), unsigned(size.width()),
                                                        unsigned(size.height()));
        if (decoded.image.isNull() || decoded.Failed()) {
            ++result.skipped;
            continue;
        }
        const QImage frame = framed(decoded.image, size);
        // The encoder may still hold the last frame's buffer; this gives the frame a new one in
        // that case, so that drawing doesn't alter a picture still waiting to be encoded.
        rc = av_frame_make_writable(e.frame);
        if (rc >= 0) {
            const uint8_t *source[1] = {frame.constBits()};
            const int stride[1] = {int(frame.bytesPerLine())};
            sws_scale(e.scale, source, stride, 0, size.height(), e.frame->data, e.frame->linesize);
            // Numbered by frames written, not by i, so a skipped picture leaves no gap: if the
            // second of three fails, the others get 0 and 1.
            e.frame->pts = result.frames;
            rc = e.send(e.frame);
        }
        if (rc < 0) {
            discard();
            return fail(avError(rc));
        }
        ++result.frames;
    }
    if (result.frames == 0) {
        discard();
        return fail(QStringLiteral("keins der Bilder lässt sich dekodieren"));
    }
    // The null frame brings out the packets the encoder has held back; they must be written before
    // the trailer.
    rc = e.send(nullptr);
    if (rc >= 0)
        rc = av_write_trailer(e.format);
    if (rc >= 0)
        rc = avio_closep(&e.format->pb);
    e.opened = false;
    if (rc < 0) {
        QFile::remove(partial);
        return fail(avError(rc));
    }
    // The answer is ignored here, as the film is already complete.
    if (progress)
        progress(total, total);
    std::error_code ec;
    // Unlike QFile::rename(), this replaces an existing film of the same name; with ec it reports
    // failure without throwing.
    std::filesystem::rename(std::filesystem::path(partialName.toStdString()),
                            std::filesystem::path(QFile::encodeName(fileName).toStdString()), ec);
    if (ec) {
        QFile::remove(partial);
        return fail(QString::fromLocal8Bit(ec.message()));
    }
    result.outcome = FilmResult::Written;
    return result;
}
