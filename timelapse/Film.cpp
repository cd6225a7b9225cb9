#include "Film.h"

#include "decode/RegularFile.h"

#include "decode/files/PendingFile.h"
#include "decode/files/Verdict.h"
#include "picture/JpegDecode.h"
#include "platform/core/SystemReason.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

QString systemReason(int error)
{
    return QString::fromStdString(platform::SystemReason(error));
}

// An FFmpeg error code in German: one that carries the system's error
// number (AVERROR(errno) is -errno) by the system's reason.
QString ffmpegReason(int code)
{
    if (code < 0 && code > -4096)
        return systemReason(-code);
    switch (code) {
    case AVERROR_INVALIDDATA: return QStringLiteral("ungültige Daten");
    case AVERROR_ENCODER_NOT_FOUND: return QStringLiteral("Kodierer nicht vorhanden");
    case AVERROR_MUXER_NOT_FOUND: return QStringLiteral("Containerformat nicht vorhanden");
    case AVERROR_PATCHWELCOME: return QStringLiteral("von FFmpeg nicht unterstützt");
    case AVERROR_EXTERNAL: return QStringLiteral("Fehler in einer Bibliothek des Kodierers");
    case AVERROR_EOF: return QStringLiteral("unerwartetes Ende");
    case AVERROR_BUG:
    case AVERROR_BUG2: return QStringLiteral("interner Fehler in FFmpeg");
    default: break;
    }
    return QStringLiteral("FFmpeg-Fehler %1").arg(code);
}

// A picture file opened for reading (never waiting for it), closed when it
// goes.
class PictureFile {
public:
    explicit PictureFile(const QString &path)
    {
        if (!m_file.Open(QFile::encodeName(path).toStdString()))
            m_why = QString::fromStdString(m_file.Reason());
    }

    bool IsOpen() const { return m_file.IsOpen(); }
    // Why it could not be opened.
    const QString &Why() const { return m_why; }
    decode::JpegInput Input() const { return decode::JpegInput::File(m_file.Descriptor(), 0, m_file.Size()); }

private:
    decode::RegularFile m_file;
    QString m_why;
};

// The size a picture's header gives; empty when it has none, and then
// `*why` says why.
QSize headerSize(const decode::JpegInput &input, QString *why)
{
    // A sink that takes nothing: the decoder stops after the header.
    class HeaderOnly : public decode::JpegRowSink {
    public:
        bool Begin(unsigned, unsigned, int) override { return false; }
        void Row(unsigned, const unsigned char *) override {}
    } sink;
    const decode::JpegResult r = decode::DecodeJpeg(input, &sink);
    if (r.isJpeg && r.width > 0 && r.height > 0)
        return QSize(int(r.width), int(r.height));
    *why = r.readError ? systemReason(r.readError) : QString::fromUtf8(decode::VerdictName(decode::Verdict::NotJpeg));
    return {};
}

// Why the decoder does not take a picture as whole, in German; empty when
// it does. `shown` is what a decode into a sink gave (null: none was made).
QString notWhole(const decode::BlockVerdict &v, const decode::JpegResult &r, const JpegDecodeResult *shown)
{
    if (r.readError)
        return systemReason(r.readError);
    if (v.verdict == decode::Verdict::Picture)
        return shown && shown->image.isNull() ? systemReason(ENOMEM) : QString();
    if (!r.isJpeg)
        return QString::fromUtf8(decode::VerdictName(decode::Verdict::NotJpeg));
    const QString claimed = QStringLiteral("%1×%2").arg(r.width).arg(r.height);
    if (r.outcome == decode::JpegOutcome::Refused) {
        switch (r.limit) {
        case decode::JpegLimit::Side:
            return QStringLiteral("%1 zu groß (eine Seite höchstens %2)").arg(claimed).arg(decode::MaxJpegSide);
        case decode::JpegLimit::Pixels:
            return QStringLiteral("%1 zu groß (höchstens %2 Megapixel)")
                .arg(claimed)
                .arg(decode::MaxJpegPixels / 1'000'000);
        default: return QStringLiteral("%1 zu groß zum Dekodieren").arg(claimed);
        }
    }
    // The sink could not take the rows.
    if (r.outcome == decode::JpegOutcome::Failed && shown && shown->image.isNull())
        return systemReason(ENOMEM);
    QString why = QString::fromUtf8(decode::VerdictName(v.verdict));
    QString detail = QString::fromStdString(v.note.empty() ? decode::VerdictDetail(v) : v.note);
    if (v.verdict == decode::Verdict::Cut && detail.isEmpty())
        detail = claimed;
    return detail.isEmpty() ? why : QStringLiteral("%1 (%2)").arg(why, detail);
}

// Sides made even (the colour planes take pairs of pixels), 2 at least.
QSize even(QSize size)
{
    return QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
}

// Where a picture of `picture` pixels stands in a frame of `frame`: scaled
// to fit, centred, its corner and sides even.
QRect placeIn(QSize picture, QSize frame)
{
    const QSize fitted = even(picture.scaled(frame, Qt::KeepAspectRatio).boundedTo(frame));
    return QRect(QPoint(((frame.width() - fitted.width()) / 2) & ~1, ((frame.height() - fitted.height()) / 2) & ~1),
                 fitted);
}

// The decoder's bounds for a picture of `picture` pixels that is to fill
// `place`: its size at the smallest scale n/8 at which it is no smaller
// than the place (swscale makes up the rest), its full size when it grows.
// The decoder takes the largest scale that fits these bounds: that one.
QSize decodeBounds(QSize picture, QSize place)
{
    const auto at = [](int side, int n) { return int((std::int64_t(side) * n + 7) / 8); };
    int n = 1;
    while (n < 8 && (at(picture.width(), n) < place.width() || at(picture.height(), n) < place.height()))
        ++n;
    return QSize(at(picture.width(), n), at(picture.height(), n));
}

// The film's bytes go into the pending file's descriptor: FFmpeg's muxers
// write and seek through these, so FFmpeg opens no name.
struct FilmOutput {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;
    int error = 0; // errno of the write that failed
    const FilmEvents *events = nullptr;

    bool stopped() const { return events->stopped && events->stopped(); }
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t *;
#else
using WrittenBytes = std::uint8_t *;
#endif

int writeOut(void *opaque, WrittenBytes bytes, int count)
{
    auto *out = static_cast<FilmOutput *>(opaque);
    int done = 0;
    while (done < count) {
        if (out->stopped())
            return AVERROR_EXIT;
        const ssize_t n = ::pwrite(out->fd, bytes + done, std::size_t(count - done), off_t(out->position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out->error = n < 0 ? errno : EIO;
            return AVERROR(out->error);
        }
        done += int(n);
    }
    out->position += count;
    out->size = std::max(out->size, out->position);
    return count;
}

std::int64_t seekOut(void *opaque, std::int64_t offset, int whence)
{
    auto *out = static_cast<FilmOutput *>(opaque);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return out->size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = out->position + offset; break;
    case SEEK_END: to = out->size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    out->position = to;
    return to;
}

// The encoder's state, freed in every case.
struct Encoder {
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scale = nullptr;

    ~Encoder()
    {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // The output is our own (AVFMT_FLAG_CUSTOM_IO): freed here, after
        // the muxer that used it.
        avformat_free_context(format);
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // Sends a frame (null: the end) and writes the packets it gives;
    // AVERROR_EXIT when stopped between two of them.
    int send(const AVFrame *f, const FilmOutput &out)
    {
        int rc = avcodec_send_frame(codec, f);
        if (rc < 0)
            return rc;
        for (;;) {
            if (out.stopped())
                return AVERROR_EXIT;
            rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return 0;
            if (rc < 0)
                return rc;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet);
            if (rc < 0)
                return rc;
        }
    }

    // The picture into the frame at `place`, black around it.
    int draw(const QImage &picture, const QRect &place)
    {
        int rc = av_frame_make_writable(frame);
        if (rc < 0)
            return rc;
        if (place.size() != QSize(frame->width, frame->height)) {
            // Black in the studio range that swscale writes.
            for (int y = 0; y < frame->height; ++y)
                std::memset(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], 16, std::size_t(frame->width));
            for (int plane = 1; plane <= 2; ++plane)
                for (int y = 0; y < (frame->height + 1) / 2; ++y)
                    std::memset(frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane], 128,
                                std::size_t(frame->width + 1) / 2);
        }
        scale = sws_getCachedContext(scale, picture.width(), picture.height(), AV_PIX_FMT_RGB32, place.width(),
                                     place.height(), AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scale)
            return AVERROR(ENOMEM);
        const std::uint8_t *source[1] = {picture.constBits()};
        const int stride[1] = {int(picture.bytesPerLine())};
        std::uint8_t *target[3] = {
            frame->data[0] + std::ptrdiff_t(place.y()) * frame->linesize[0] + place.x(),
            frame->data[1] + std::ptrdiff_t(place.y() / 2) * frame->linesize[1] + place.x() / 2,
            frame->data[2] + std::ptrdiff_t(place.y() / 2) * frame->linesize[2] + place.x() / 2,
        };
        sws_scale(scale, source, stride, 0, picture.height(), target, frame->linesize);
        return 0;
    }
};

// What is known of a picture before the film comes to it.
struct Planned {
    QSize header;        // what its header says, once read
    QString why;         // why it stays out, once known
    bool judged = false; // decoded once to judge it
};

} // namespace

FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                     const FilmEvents &events)
{
    FilmResult result;
    auto fail = [&](const QString &why) {
        result.outcome = FilmResult::Failed;
        result.message = FilmFailure(fileName, why);
        return result;
    };
    auto cancelled = [&] {
        result.outcome = FilmResult::Cancelled;
        result.message.clear();
        return result;
    };
    const auto stopped = [&] { return events.stopped && events.stopped(); };
    if (pictures.isEmpty())
        return fail(QStringLiteral("keine Bilder dafür"));
    if (options.fps < 1 || options.fps > 120)
        return fail(QStringLiteral("Bilder pro Sekunde %1 (1 bis 120)").arg(options.fps));
    if (!options.size.isEmpty()) {
        result.size = even(options.size);
        if (result.size.width() > MaxFilmWidth || result.size.height() > MaxFilmHeight)
            return fail(QStringLiteral("Größe %1×%2 (höchstens %3×%4)")
                            .arg(result.size.width())
                            .arg(result.size.height())
                            .arg(MaxFilmWidth)
                            .arg(MaxFilmHeight));
    }

    // The film's name and folder before anything is decoded: a name that
    // is taken, a folder that is missing, not one or not writable are told
    // at once.
    const QByteArray target = QFile::encodeName(fileName);
    const QString folder = QFileInfo(fileName).path();
    const QString taken = QStringLiteral("%1; sie wird nicht ersetzt").arg(systemReason(EEXIST));
    struct stat there {};
    if (::lstat(target.constData(), &there) == 0)
        return fail(S_ISDIR(there.st_mode) ? systemReason(EISDIR) : taken);
    if (errno != ENOENT)
        return fail(systemReason(errno));
    RemoveFilmLeftovers(folder);
    // Declared before the encoder, so that it goes after it.
    decode::PendingFile file;
    if (!file.Create(QFile::encodeName(folder).toStdString()))
        return fail(QStringLiteral("Ordner %1: %2").arg(FilmShownName(folder), systemReason(errno)));

    const int total = int(pictures.size());
    std::vector<Planned> plan(std::size_t(total), Planned{});
    if (result.size.isEmpty()) {
        // The largest width and the largest height among the whole
        // pictures: the headers read, then the pictures judged from the
        // largest down until one is whole, for each side.
        std::vector<int> candidates;
        for (int i = 0; i < total; ++i) {
            if (stopped())
                return cancelled();
            Planned &p = plan[std::size_t(i)];
            const PictureFile picture(pictures.at(i));
            if (!picture.IsOpen()) {
                p.why = picture.Why();
                continue;
            }
            p.header = headerSize(picture.Input(), &p.why);
            if (!p.header.isEmpty())
                candidates.push_back(i);
        }
        auto largest = [&](int (QSize::*side)() const) {
            std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
                return (plan[std::size_t(a)].header.*side)() > (plan[std::size_t(b)].header.*side)();
            });
            for (int i : candidates) {
                if (stopped())
                    return -1;
                Planned &p = plan[std::size_t(i)];
                if (!p.judged) {
                    p.judged = true;
                    const PictureFile picture(pictures.at(i));
                    decode::JpegResult r;
                    const decode::BlockVerdict v = decode::JudgeJpeg(picture.Input(), nullptr, &r);
                    p.why = picture.IsOpen() ? notWhole(v, r, nullptr) : picture.Why();
                }
                if (p.why.isEmpty())
                    return (p.header.*side)();
            }
            return 0;
        };
        const int width = largest(&QSize::width);
        const int height = width > 0 ? largest(&QSize::height) : width;
        if (width < 0 || height < 0)
            return cancelled();
        if (width == 0) {
            for (int i = 0; i < total; ++i) {
                ++result.skipped;
                if (events.skipped)
                    events.skipped(pictures.at(i), plan[std::size_t(i)].why);
            }
            return fail(QStringLiteral("keins der Bilder ist ganz"));
        }
        QSize size(width, height);
        if (width > MaxFilmWidth || height > MaxFilmHeight)
            size = size.scaled(QSize(MaxFilmWidth, MaxFilmHeight), Qt::KeepAspectRatio);
        result.size = even(size);
    }
    const QSize size = result.size;

    const bool webm = fileName.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    // The libraries' own words are English and not the user's business;
    // their errors come back as codes, told in German.
    av_log_set_level(AV_LOG_QUIET);
    // The output before the encoder, which goes first.
    FilmOutput out;
    out.fd = file.Descriptor();
    out.events = &events;
    Encoder e;
    int rc = avformat_alloc_output_context2(&e.format, nullptr, webm ? "webm" : "mp4", nullptr);
    if (rc < 0 || !e.format)
        return fail(ffmpegReason(rc));
    constexpr int IoBufferBytes = 256 * 1024;
    auto *buffer = static_cast<unsigned char *>(av_malloc(IoBufferBytes));
    if (buffer)
        e.io = avio_alloc_context(buffer, IoBufferBytes, 1, &out, nullptr, writeOut, seekOut);
    if (!e.io) {
        av_free(buffer);
        return fail(systemReason(ENOMEM));
    }
    e.io->seekable = AVIO_SEEKABLE_NORMAL;
    e.format->pb = e.io;
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVCodec *codec = avcodec_find_encoder(webm ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264);
    if (!codec)
        return fail(webm ? QStringLiteral("kein VP9-Kodierer in FFmpeg")
                         : QStringLiteral("kein H.264-Kodierer in FFmpeg"));
    e.stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.stream || !e.codec || !e.frame || !e.packet)
        return fail(systemReason(ENOMEM));
    e.codec->width = size.width();
    e.codec->height = size.height();
    e.codec->time_base = AVRational{1, options.fps};
    e.codec->framerate = AVRational{options.fps, 1};
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->gop_size = options.fps * 10;
    e.codec->thread_count = 0;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *settings = nullptr;
    if (webm) {
        av_dict_set(&settings, "deadline", "good", 0);
        av_dict_set(&settings, "cpu-used", "5", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        av_dict_set(&settings, "crf", "32", 0);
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
        return fail(ffmpegReason(rc));
    rc = avcodec_parameters_from_context(e.stream->codecpar, e.codec);
    if (rc < 0)
        return fail(ffmpegReason(rc));
    e.stream->time_base = e.codec->time_base;
    e.stream->avg_frame_rate = e.codec->framerate;
    // A failure of our output is told by its errno, a stop as a cancel.
    auto failed = [&](int code) {
        if (code == AVERROR_EXIT || stopped())
            return cancelled();
        return fail(out.error ? systemReason(out.error) : ffmpegReason(code));
    };

    rc = avformat_write_header(e.format, nullptr);
    if (rc < 0)
        return failed(rc);
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = size.width();
    e.frame->height = size.height();
    rc = av_frame_get_buffer(e.frame, 0);
    if (rc < 0)
        return failed(rc);

    for (int i = 0; i < total; ++i) {
        if ((events.progress && !events.progress(i, total)) || stopped())
            return cancelled();
        Planned &p = plan[std::size_t(i)];
        const auto skip = [&](const QString &why) {
            ++result.skipped;
            if (events.skipped)
                events.skipped(pictures.at(i), why);
        };
        if (!p.why.isEmpty()) {
            skip(p.why);
            continue;
        }
        const PictureFile picture(pictures.at(i));
        if (!picture.IsOpen()) {
            skip(picture.Why());
            continue;
        }
        QString why;
        if (p.header.isEmpty())
            p.header = headerSize(picture.Input(), &why);
        if (p.header.isEmpty()) {
            skip(why);
            continue;
        }
        // One decode, at the scale the frame needs, judged by the decoder:
        // only a whole picture goes in.
        const QRect place = placeIn(p.header, size);
        const QSize bounds = decodeBounds(p.header, place.size());
        JpegImageSink sink(unsigned(bounds.width()), unsigned(bounds.height()));
        decode::JpegResult r;
        const decode::BlockVerdict v = decode::JudgeJpeg(picture.Input(), &sink, &r);
        const JpegDecodeResult shown = sink.Result(r);
        why = notWhole(v, r, &shown);
        if (!why.isEmpty()) {
            skip(why);
            continue;
        }
        // The header read first and the one decoded are the same file's;
        // a file rewritten meanwhile is placed by what was decoded.
        const QRect placed = shown.fullSize == p.header ? place : placeIn(shown.fullSize, size);
        rc = e.draw(shown.image, placed);
        if (rc >= 0) {
            e.frame->pts = result.frames;
            rc = e.send(e.frame, out);
        }
        if (rc < 0)
            return failed(rc);
        ++result.frames;
    }
    if (result.frames == 0)
        return fail(QStringLiteral("keins der Bilder ist ganz"));
    rc = e.send(nullptr, out);
    if (rc >= 0)
        rc = av_write_trailer(e.format);
    if (rc >= 0) {
        avio_flush(e.io);
        rc = e.io->error;
    }
    if (rc < 0 || out.error)
        return failed(rc < 0 ? rc : AVERROR(out.error));
    if (events.progress)
        events.progress(total, total);
    if (stopped())
        return cancelled();
    if (!file.Link(target.toStdString())) {
        const int reason = errno;
        return fail(reason == EEXIST ? taken : systemReason(reason));
    }
    result.outcome = FilmResult::Written;
    return result;
}
