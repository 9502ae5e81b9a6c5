// Decode with libavformat/libavcodec, resample with libswresample to what LAME takes, encode
// VBR through libavcodec's libmp3lame, and mux with the mp3 muxer into a growing string.
//
// The string is a seekable output: at the end the muxer goes back to the first frame and fills
// in its Xing/LAME info header (frame count, encoder delay and end padding), which is what
// lets a player (and ffprobe) give the encoded song exactly the source's length.
//
// The encoder is set up from the first decoded frame, not from the container's header: only
// the decoder knows for sure the rate and channels it puts out (HE-AAC, for one, doubles the
// rate the header gives).
#include "codec/codec_parts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tunvale {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kCoverMaxSide = 500;
constexpr int kCoverQuality = 3;  // mjpeg's qscale: 2 is near lossless, 31 the worst
// The only tags carried over, by libavformat's generic names (Vorbis comments, MP4 atoms and
// ID3 frames all read into these).
constexpr std::array<const char*, 6> kTagKeys = {"title", "artist", "album",
                                                 "track", "date",   "genre"};
// A file whose audio ends this much before the length its header gives is cut off. Less is
// left to rounding in headers and to codec priming.
constexpr double kCutOffSeconds = 1.0;

// ---- RAII for FFmpeg's objects ----

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFreer {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct IoFreer {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // avio may have replaced the buffer it was given
        avio_context_free(&io);
    }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;
using IoPtr = std::unique_ptr<AVIOContext, IoFreer>;

// A channel layout that owns what it points to (a custom order allocates its map).
struct Layout {
    AVChannelLayout value{};
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() { av_channel_layout_uninit(&value); }
};

// The outcome of a failed FFmpeg call: memory when it says so, otherwise `cause`.
EncodeOutcome Because(int error, EncodeOutcome cause) {
    return error == AVERROR(ENOMEM) ? EncodeOutcome::OutOfMemory : cause;
}

// ---- the seekable in-memory output ----

struct MemorySink {
    std::string bytes;
    std::size_t position = 0;
    std::size_t cap = 0;
    bool overCap = false;
    bool outOfMemory = false;
};

int WriteToSink(void* opaque, std::uint8_t* data, int size) {
    auto& sink = *static_cast<MemorySink*>(opaque);
    const std::size_t end = sink.position + static_cast<std::size_t>(size);
    if (end > sink.cap) {
        sink.overCap = true;
        return AVERROR(EFBIG);
    }
    if (end > sink.bytes.size()) {
        try {
            sink.bytes.resize(end);
        } catch (const std::bad_alloc&) {
            sink.outOfMemory = true;
            return AVERROR(ENOMEM);
        }
    }
    std::memcpy(sink.bytes.data() + sink.position, data, static_cast<std::size_t>(size));
    sink.position = end;
    return size;
}

std::int64_t SeekInSink(void* opaque, std::int64_t offset, int whence) {
    auto& sink = *static_cast<MemorySink*>(opaque);
    const auto size = static_cast<std::int64_t>(sink.bytes.size());
    if (whence & AVSEEK_SIZE) {
        return size;
    }
    std::int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            target += static_cast<std::int64_t>(sink.position);
            break;
        case SEEK_END:
            target += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0 || static_cast<std::uint64_t>(target) > sink.cap) {
        return AVERROR(EINVAL);
    }
    sink.position = static_cast<std::size_t>(target);
    return target;
}

// ---- the cover ----

struct JpegFrame {
    int marker = 0;  // the SOFn marker's second byte (0xC0 baseline, 0xC2 progressive ...)
    int width = 0;
    int height = 0;
    int components = 0;
};

// The frame header of a JPEG, found by walking its marker segments up to the first SOFn; a
// marker of 0 when there is none before the scan or the data is no JPEG.
JpegFrame ReadJpegFrame(const std::uint8_t* data, std::size_t size) {
    JpegFrame frame;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return frame;
    }
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) {
            return frame;
        }
        const int marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {  // the scan or the end before any frame
            return frame;
        }
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (length < 8 || at + 2 + length > size) {
                return frame;
            }
            const std::uint8_t* segment = data + at + 4;
            frame.marker = marker;
            frame.height = (segment[1] << 8) | segment[2];
            frame.width = (segment[3] << 8) | segment[4];
            frame.components = segment[5];
            return frame;
        }
        at += 2 + length;
    }
    return frame;
}

// The picture's size scaled down to fit 500×500, its aspect ratio kept.
void FitCover(int width, int height, int& fitWidth, int& fitHeight) {
    fitWidth = width;
    fitHeight = height;
    if (width <= kCoverMaxSide && height <= kCoverMaxSide) {
        return;
    }
    if (width >= height) {
        fitWidth = kCoverMaxSide;
        fitHeight =
            std::max(1, static_cast<int>((std::int64_t{height} * kCoverMaxSide * 2 + width) /
                                         (std::int64_t{width} * 2)));
    } else {
        fitHeight = kCoverMaxSide;
        fitWidth = std::max(1, static_cast<int>((std::int64_t{width} * kCoverMaxSide * 2 + height) /
                                                (std::int64_t{height} * 2)));
    }
}

// The attached picture decoded to a frame; null when it cannot be.
FramePtr DecodePicture(const AVStream& stream, const AVCodec& decoder, AVPacket& packet) {
    CodecPtr decoding(avcodec_alloc_context3(&decoder));
    if (!decoding || avcodec_parameters_to_context(decoding.get(), stream.codecpar) < 0) {
        return nullptr;
    }
    decoding->thread_count = 1;
    FramePtr picture(av_frame_alloc());
    if (!picture || avcodec_open2(decoding.get(), &decoder, nullptr) < 0 ||
        av_packet_ref(&packet, &stream.attached_pic) < 0 ||
        avcodec_send_packet(decoding.get(), &packet) < 0 ||
        avcodec_send_packet(decoding.get(), nullptr) < 0 ||
        avcodec_receive_frame(decoding.get(), picture.get()) < 0 || picture->width <= 0 ||
        picture->height <= 0) {
        return nullptr;
    }
    return picture;
}

// The picture scaled to `width`×`height` into `scaled`, whose buffer is made for it.
bool ScalePicture(const AVFrame& picture, int width, int height, AVFrame& scaled) {
    scaled.width = width;
    scaled.height = height;
    scaled.format = AV_PIX_FMT_YUVJ420P;
    if (av_frame_get_buffer(&scaled, 0) < 0) {
        return false;
    }
    SwsPtr scaler(sws_getContext(picture.width, picture.height,
                                 static_cast<AVPixelFormat>(picture.format), width, height,
                                 AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    return scaler && sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height,
                               scaled.data, scaled.linesize) == height;
}

// The decoded picture fitted into 500×500 and encoded as a baseline JPEG; empty on a failure.
std::string EncodeBaselineJpeg(const AVFrame& picture, const AVCodec& encoder, AVPacket& packet) {
    int width = 0;
    int height = 0;
    FitCover(picture.width, picture.height, width, height);
    CodecPtr encoding(avcodec_alloc_context3(&encoder));
    FramePtr scaled(av_frame_alloc());
    if (!encoding || !scaled) {
        return {};
    }
    encoding->width = width;
    encoding->height = height;
    encoding->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoding->color_range = AVCOL_RANGE_JPEG;
    encoding->time_base = AVRational{1, 25};
    encoding->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;  // no version comment
    encoding->global_quality = FF_QP2LAMBDA * kCoverQuality;
    encoding->thread_count = 1;
    if (avcodec_open2(encoding.get(), &encoder, nullptr) < 0 ||
        !ScalePicture(picture, width, height, *scaled)) {
        return {};
    }
    scaled->quality = encoding->global_quality;
    scaled->pts = 0;
    av_packet_unref(&packet);
    if (avcodec_send_frame(encoding.get(), scaled.get()) < 0 ||
        avcodec_send_frame(encoding.get(), nullptr) < 0 ||
        avcodec_receive_packet(encoding.get(), &packet) < 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(packet.data),
                       static_cast<std::size_t>(packet.size));
}

// The picture decoded, scaled to fit and encoded as a baseline JPEG (full-range 4:2:0, what
// every player's decoder takes); empty when any step fails.
std::string ReencodeCover(const AVStream& stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (decoder == nullptr || encoder == nullptr) {
        return {};
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return {};
    }
    const FramePtr picture = DecodePicture(stream, *decoder, *packet);
    return picture ? EncodeBaselineJpeg(*picture, *encoder, *packet) : std::string();
}

// The source's front cover as a baseline JPEG of at most 500×500, or empty. A picture marked
// as the front cover wins over other pictures (FLAC and Ogg may hold several kinds).
std::string FrontCover(const AVFormatContext& input) {
    const AVStream* chosen = nullptr;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
            stream->attached_pic.size <= 0) {
            continue;
        }
        const AVDictionaryEntry* kind = av_dict_get(stream->metadata, "comment", nullptr, 0);
        if (kind != nullptr && std::strcmp(kind->value, "Cover (front)") == 0) {
            chosen = stream;
            break;
        }
        if (chosen == nullptr) {
            chosen = stream;
        }
    }
    if (chosen == nullptr) {
        return {};
    }
    const AVPacket& picture = chosen->attached_pic;
    if (chosen->codecpar->codec_id == AV_CODEC_ID_MJPEG) {
        // Passed through untouched when a player can take it as it is.
        const JpegFrame frame = ReadJpegFrame(picture.data, static_cast<std::size_t>(picture.size));
        if (frame.marker == 0xC0 && frame.width > 0 && frame.height > 0 &&
            frame.width <= kCoverMaxSide && frame.height <= kCoverMaxSide &&
            (frame.components == 1 || frame.components == 3)) {
            return std::string(reinterpret_cast<const char*>(picture.data),
                               static_cast<std::size_t>(picture.size));
        }
    }
    return ReencodeCover(*chosen);
}

// ---- the encoding ----

// Rates LAME takes, by preference for a source rate it does not take.
int OutputRate(const AVCodec& encoder, int sourceRate) {
    const int* rates = encoder.supported_samplerates;
    if (rates == nullptr) {
        return sourceRate;
    }
    for (const int* rate = rates; *rate != 0; ++rate) {
        if (*rate == sourceRate) {
            return sourceRate;
        }
    }
    // 88.2 and 176.4 kHz to 44.1, 96 and 192 kHz to 48, 64 kHz to 32: whole ratios.
    for (const int rate : {44100, 48000, 32000}) {
        if (sourceRate % rate == 0) {
            return rate;
        }
    }
    int best = 0;
    for (const int* rate = rates; *rate != 0; ++rate) {
        if (*rate >= sourceRate && (best == 0 || *rate < best)) {
            best = *rate;
        }
    }
    return best != 0 ? best : 48000;
}

AVSampleFormat OutputSampleFormat(const AVCodec& encoder) {
    const AVSampleFormat* formats = encoder.sample_fmts;
    if (formats == nullptr) {
        return AV_SAMPLE_FMT_FLTP;
    }
    // Float keeps the source's resolution up to LAME, which works in float itself.
    for (const AVSampleFormat* format = formats; *format != AV_SAMPLE_FMT_NONE; ++format) {
        if (*format == AV_SAMPLE_FMT_FLTP) {
            return *format;
        }
    }
    return formats[0];
}

// The tags carried over into `into`, each from the container or else from the stream.
EncodeOutcome CopyTags(const AVFormatContext& input, const AVStream& sourceStream,
                       AVDictionary*& into) {
    for (const char* key : kTagKeys) {
        const AVDictionaryEntry* tag = av_dict_get(input.metadata, key, nullptr, 0);
        if (tag == nullptr) {  // Ogg keeps its comments with the stream
            tag = av_dict_get(sourceStream.metadata, key, nullptr, 0);
        }
        if (tag != nullptr && tag->value[0] != '\0' && av_dict_set(&into, key, tag->value, 0) < 0) {
            return EncodeOutcome::OutOfMemory;
        }
    }
    return EncodeOutcome::Encoded;
}

// A stream for the cover in `output`, marked as its front cover picture.
EncodeOutcome AddCoverStream(AVFormatContext& output, const std::string& cover,
                             AVStream*& picture) {
    picture = avformat_new_stream(&output, nullptr);
    if (picture == nullptr) {
        return EncodeOutcome::OutOfMemory;
    }
    picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    picture->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    const JpegFrame frame =
        ReadJpegFrame(reinterpret_cast<const std::uint8_t*>(cover.data()), cover.size());
    picture->codecpar->width = frame.width;
    picture->codecpar->height = frame.height;
    picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
    picture->time_base = AVRational{1, 1};
    // The muxer takes the picture type from the comment ("Other" without it).
    if (av_dict_set(&picture->metadata, "comment", "Cover (front)", 0) < 0) {
        return EncodeOutcome::OutOfMemory;
    }
    return EncodeOutcome::Encoded;
}

class Mp3Writer {
  public:
    Mp3Writer(const AVCodec& encoder, const AVOutputFormat& muxer, const Mp3EncodeOptions& options)
        : encoder_(encoder), muxer_(muxer), quality_(std::clamp(options.vbrQuality, 0, 9)) {
        sink_.cap = options.maxBytes;
    }

    // Everything up to the file's header, from the first decoded frame.
    EncodeOutcome Start(const AVFrame& first, const AVFormatContext& input,
                        const AVStream& sourceStream, const std::string& cover,
                        std::size_t expectedBytes) {
        try {
            sink_.bytes.reserve(std::min(expectedBytes, sink_.cap));
        } catch (const std::bad_alloc&) {
            return EncodeOutcome::OutOfMemory;
        }
        encoding_.reset(avcodec_alloc_context3(&encoder_));
        packet_.reset(av_packet_alloc());
        converted_.reset(av_frame_alloc());
        toEncode_.reset(av_frame_alloc());
        if (!encoding_ || !packet_ || !converted_ || !toEncode_) {
            return EncodeOutcome::OutOfMemory;
        }
        const int sourceChannels = first.ch_layout.nb_channels;
        if (sourceChannels <= 0 || first.sample_rate <= 0) {
            return EncodeOutcome::Undecodable;
        }
        // Mono stays mono; everything else becomes stereo (5.1 downmixed).
        AVCodecContext& c = *encoding_;
        c.sample_fmt = OutputSampleFormat(encoder_);
        c.sample_rate = OutputRate(encoder_, first.sample_rate);
        av_channel_layout_uninit(&c.ch_layout);
        av_channel_layout_default(&c.ch_layout, sourceChannels == 1 ? 1 : 2);
        c.time_base = AVRational{1, c.sample_rate};
        c.flags |= AV_CODEC_FLAG_QSCALE;
        c.global_quality = FF_QP2LAMBDA * quality_;
        c.thread_count = 1;
        if (const int error = avcodec_open2(&c, &encoder_, nullptr); error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        frameSize_ = c.frame_size > 0 ? c.frame_size : 1152;
        fifo_.reset(av_audio_fifo_alloc(c.sample_fmt, c.ch_layout.nb_channels, frameSize_ * 2));
        if (!fifo_) {
            return EncodeOutcome::OutOfMemory;
        }
        if (const EncodeOutcome outcome = OpenMuxer(input, sourceStream, cover);
            outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        started_ = true;
        return EncodeOutcome::Encoded;
    }

    bool started() const { return started_; }

    EncodeOutcome Add(const AVFrame& frame) {
        if (frame.nb_samples <= 0) {
            return EncodeOutcome::Encoded;
        }
        if (!resampler_ || frame.sample_rate != inRate_ || frame.format != inFormat_ ||
            av_channel_layout_compare(&frame.ch_layout, &inLayout_.value) != 0) {
            // A stream may change its rate or channels partway (chained Ogg, broadcast AAC).
            if (resampler_) {
                if (const EncodeOutcome outcome = Convert(nullptr, 0);
                    outcome != EncodeOutcome::Encoded) {
                    return outcome;
                }
            }
            if (const EncodeOutcome outcome = SetUpResampler(frame);
                outcome != EncodeOutcome::Encoded) {
                return outcome;
            }
        }
        if (const EncodeOutcome outcome =
                Convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
            outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        return EncodeFrames(false);
    }

    // Flushes the resampler, the last short frame and the encoder, and writes the trailer
    // (with the info header); the bytes are then the whole MP3.
    EncodeOutcome Finish(std::string& bytes) {
        if (const EncodeOutcome outcome = Convert(nullptr, 0); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        if (const EncodeOutcome outcome = EncodeFrames(true); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        if (const int error = avcodec_send_frame(encoding_.get(), nullptr); error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        if (const EncodeOutcome outcome = WritePackets(); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        if (const int error = av_write_trailer(output_.get()); error < 0) {
            return MuxFailure(error);
        }
        if (const int error = io_->error; error < 0) {
            return MuxFailure(error);
        }
        bytes.swap(sink_.bytes);
        return EncodeOutcome::Encoded;
    }

  private:
    // The mp3 muxer on the in-memory output, with the tags, the audio stream, the cover and
    // the header written.
    EncodeOutcome OpenMuxer(const AVFormatContext& input, const AVStream& sourceStream,
                            const std::string& cover) {
        if (const EncodeOutcome outcome = OpenOutput(); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        if (const EncodeOutcome outcome = CopyTags(input, sourceStream, output_->metadata);
            outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        if (const EncodeOutcome outcome = AddAudioStream(); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        AVStream* picture = nullptr;
        if (!cover.empty()) {
            if (const EncodeOutcome outcome = AddCoverStream(*output_, cover, picture);
                outcome != EncodeOutcome::Encoded) {
                return outcome;
            }
        }
        if (const EncodeOutcome outcome = WriteHeader(); outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        return picture != nullptr ? WriteCover(*picture, cover) : EncodeOutcome::Encoded;
    }

    // The output context, writing through the seekable sink.
    EncodeOutcome OpenOutput() {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) {
            return EncodeOutcome::OutOfMemory;
        }
        io_.reset(
            avio_alloc_context(buffer, kIoBufferSize, 1, &sink_, nullptr, WriteToSink, SeekInSink));
        if (!io_) {
            av_free(buffer);
            return EncodeOutcome::OutOfMemory;
        }
        AVFormatContext* output = nullptr;
        if (const int error = avformat_alloc_output_context2(&output, &muxer_, nullptr, nullptr);
            error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        output_.reset(output);
        output->pb = io_.get();
        // Bit-exact: no "encoder" tag of the muxer's own beside the six carried over.
        output->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        return EncodeOutcome::Encoded;
    }

    EncodeOutcome AddAudioStream() {
        audio_ = avformat_new_stream(output_.get(), nullptr);
        if (audio_ == nullptr) {
            return EncodeOutcome::OutOfMemory;
        }
        if (const int error = avcodec_parameters_from_context(audio_->codecpar, encoding_.get());
            error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        audio_->time_base = encoding_->time_base;
        return EncodeOutcome::Encoded;
    }

    EncodeOutcome WriteHeader() {
        AVDictionary* muxerOptions = nullptr;
        if (av_dict_set(&muxerOptions, "id3v2_version", "3", 0) < 0) {
            return EncodeOutcome::OutOfMemory;
        }
        const int error = avformat_write_header(output_.get(), &muxerOptions);
        av_dict_free(&muxerOptions);
        if (error < 0) {
            return MuxFailure(error);
        }
        return EncodeOutcome::Encoded;
    }

    // The muxer holds the audio back until every picture has come.
    EncodeOutcome WriteCover(const AVStream& picture, const std::string& cover) {
        if (const int newError = av_new_packet(packet_.get(), static_cast<int>(cover.size()));
            newError < 0) {
            return Because(newError, EncodeOutcome::Failed);
        }
        std::memcpy(packet_->data, cover.data(), cover.size());
        packet_->stream_index = picture.index;
        packet_->flags |= AV_PKT_FLAG_KEY;
        packet_->pts = 0;
        packet_->dts = 0;
        const int writeError = av_write_frame(output_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (writeError < 0) {
            return MuxFailure(writeError);
        }
        return EncodeOutcome::Encoded;
    }

    EncodeOutcome SetUpResampler(const AVFrame& frame) {
        resampler_.reset();
        av_channel_layout_uninit(&inLayout_.value);
        // A layout without named channels (some WAV files) gets the usual one for its count.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout_.value, frame.ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&inLayout_.value, &frame.ch_layout) < 0) {
            return EncodeOutcome::OutOfMemory;
        }
        SwrContext* raw = nullptr;
        AVCodecContext& c = *encoding_;  // swr takes the layouts as non-const
        if (const int error = swr_alloc_set_opts2(
                &raw, &c.ch_layout, c.sample_fmt, c.sample_rate, &inLayout_.value,
                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
            error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        resampler_.reset(raw);
        if (const int error = swr_init(raw); error < 0) {
            return Because(error, EncodeOutcome::Failed);
        }
        // Compared against the frames themselves, unspecified order and all.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_uninit(&inLayout_.value);
            if (av_channel_layout_copy(&inLayout_.value, &frame.ch_layout) < 0) {
                return EncodeOutcome::OutOfMemory;
            }
        }
        inRate_ = frame.sample_rate;
        inFormat_ = frame.format;
        return EncodeOutcome::Encoded;
    }

    // Resamples `count` samples (none: flushes the resampler) into the FIFO.
    EncodeOutcome Convert(const std::uint8_t** samples, int count) {
        if (!resampler_) {
            return EncodeOutcome::Encoded;
        }
        do {
            const int room = swr_get_out_samples(resampler_.get(), count);
            if (room < 0) {
                return Because(room, EncodeOutcome::Failed);
            }
            if (room == 0) {
                return EncodeOutcome::Encoded;
            }
            if (room > capacity_) {
                av_frame_unref(converted_.get());
                converted_->format = encoding_->sample_fmt;
                converted_->nb_samples = room;
                if (av_channel_layout_copy(&converted_->ch_layout, &encoding_->ch_layout) < 0 ||
                    av_frame_get_buffer(converted_.get(), 0) < 0) {
                    return EncodeOutcome::OutOfMemory;
                }
                capacity_ = room;
            }
            const int made =
                swr_convert(resampler_.get(), converted_->extended_data, room, samples, count);
            if (made < 0) {
                return Because(made, EncodeOutcome::Failed);
            }
            if (made > 0 && av_audio_fifo_write(fifo_.get(),
                                                reinterpret_cast<void**>(converted_->extended_data),
                                                made) < made) {
                return EncodeOutcome::OutOfMemory;
            }
            if (samples != nullptr || made == 0) {
                return EncodeOutcome::Encoded;
            }
            // Flushing: go on until the resampler has nothing left.
        } while (true);
    }

    // Encodes whole frames from the FIFO, and with `last` also the short rest.
    EncodeOutcome EncodeFrames(bool last) {
        while (av_audio_fifo_size(fifo_.get()) >= frameSize_ ||
               (last && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int count = std::min(av_audio_fifo_size(fifo_.get()), frameSize_);
            AVFrame& frame = *toEncode_;
            if (frame.buf[0] == nullptr) {
                frame.format = encoding_->sample_fmt;
                frame.sample_rate = encoding_->sample_rate;
                frame.nb_samples = frameSize_;
                if (av_channel_layout_copy(&frame.ch_layout, &encoding_->ch_layout) < 0 ||
                    av_frame_get_buffer(&frame, 0) < 0) {
                    return EncodeOutcome::OutOfMemory;
                }
            }
            // The encoder may still hold the last frame's buffer.
            frame.nb_samples = frameSize_;
            if (av_frame_make_writable(&frame) < 0) {
                return EncodeOutcome::OutOfMemory;
            }
            frame.nb_samples = count;
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame.extended_data),
                                   count) < count) {
                return EncodeOutcome::Failed;
            }
            frame.pts = nextPts_;
            nextPts_ += count;
            if (const int error = avcodec_send_frame(encoding_.get(), &frame); error < 0) {
                return Because(error, EncodeOutcome::Failed);
            }
            if (const EncodeOutcome outcome = WritePackets(); outcome != EncodeOutcome::Encoded) {
                return outcome;
            }
        }
        return EncodeOutcome::Encoded;
    }

    EncodeOutcome WritePackets() {
        while (true) {
            const int received = avcodec_receive_packet(encoding_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return EncodeOutcome::Encoded;
            }
            if (received < 0) {
                return Because(received, EncodeOutcome::Failed);
            }
            packet_->stream_index = audio_->index;
            av_packet_rescale_ts(packet_.get(), encoding_->time_base, audio_->time_base);
            const int error = av_write_frame(output_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (error < 0) {
                return MuxFailure(error);
            }
        }
    }

    EncodeOutcome MuxFailure(int error) const {
        if (sink_.overCap) {
            return EncodeOutcome::TooLarge;
        }
        if (sink_.outOfMemory) {
            return EncodeOutcome::OutOfMemory;
        }
        return Because(error, EncodeOutcome::Failed);
    }

    const AVCodec& encoder_;
    const AVOutputFormat& muxer_;
    const int quality_;
    bool started_ = false;
    // Declared before the output context, so the context goes first.
    MemorySink sink_;
    IoPtr io_;
    OutputPtr output_;
    CodecPtr encoding_;
    AVStream* audio_ = nullptr;  // owned by output_
    SwrPtr resampler_;
    Layout inLayout_;
    int inRate_ = 0;
    int inFormat_ = -1;
    FifoPtr fifo_;
    FramePtr converted_;
    int capacity_ = 0;  // samples converted_ can take
    FramePtr toEncode_;
    int frameSize_ = 1152;
    std::int64_t nextPts_ = 0;
    PacketPtr packet_;
};

// Sends one packet (none: the end) to the decoder and hands every frame it gives to the
// writer, which is started by the first.
struct DecodeStep {
    AVCodecContext& decoding;
    AVFrame& frame;
    Mp3Writer& writer;
    const AVFormatContext& input;
    const AVStream& stream;
    const std::string& cover;
    std::size_t expectedBytes;
    double decodedSeconds = 0;

    EncodeOutcome Run(const AVPacket* packet) {
        // A decode error anywhere fails the song: what the player got would skip or click,
        // and a song that breaks off partway is not the song.
        if (const int error = avcodec_send_packet(&decoding, packet); error < 0) {
            return Because(error, EncodeOutcome::Undecodable);
        }
        while (true) {
            const int received = avcodec_receive_frame(&decoding, &frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return EncodeOutcome::Encoded;
            }
            if (received < 0) {
                return Because(received, EncodeOutcome::Undecodable);
            }
            EncodeOutcome outcome = EncodeOutcome::Encoded;
            if (!writer.started()) {
                outcome = writer.Start(frame, input, stream, cover, expectedBytes);
            }
            if (outcome == EncodeOutcome::Encoded) {
                if (frame.sample_rate > 0) {
                    decodedSeconds += static_cast<double>(frame.nb_samples) / frame.sample_rate;
                }
                outcome = writer.Add(frame);
            }
            av_frame_unref(&frame);
            if (outcome != EncodeOutcome::Encoded) {
                return outcome;
            }
        }
    }
};

// The length the source's header gives for the stream, in seconds, or a negative number when
// it gives none (a length estimated from the bit rate is no promise).
double DeclaredSeconds(const AVFormatContext& input, const AVStream& stream) {
    if (input.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
        stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) {
        return -1;
    }
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
}

// The container at `sourcePath`, its stream information read.
EncodeOutcome OpenInput(const char* sourcePath, InputPtr& input) {
    // "file:" keeps a name with a colon (or "http:...") a local file name, and the list of
    // protocols keeps a playlist-like file from reaching anything else.
    const std::string url = std::string("file:") + sourcePath;
    AVDictionary* rawOptions = nullptr;
    if (av_dict_set(&rawOptions, "protocol_whitelist", "file", 0) < 0) {
        return EncodeOutcome::OutOfMemory;
    }
    AVFormatContext* rawInput = nullptr;
    const int opened = avformat_open_input(&rawInput, url.c_str(), nullptr, &rawOptions);
    av_dict_free(&rawOptions);
    if (opened < 0) {
        return Because(opened, EncodeOutcome::Unreadable);
    }
    input.reset(rawInput);
    if (const int error = avformat_find_stream_info(input.get(), nullptr); error < 0) {
        return Because(error, EncodeOutcome::Unreadable);
    }
    return EncodeOutcome::Encoded;
}

// The source's audio stream and its decoder, every other stream left unread.
EncodeOutcome ChooseAudio(AVFormatContext& input, int& audioIndex, const AVCodec*& decoder) {
    audioIndex = av_find_best_stream(&input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (audioIndex < 0 || decoder == nullptr) {
        return EncodeOutcome::Unreadable;
    }
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (static_cast<int>(i) != audioIndex) {
            input.streams[i]->discard = AVDISCARD_ALL;  // the cover is read already
        }
    }
    return EncodeOutcome::Encoded;
}

EncodeOutcome OpenDecoder(const AVCodec& decoder, const AVStream& stream, CodecPtr& decoding) {
    decoding.reset(avcodec_alloc_context3(&decoder));
    if (!decoding) {
        return EncodeOutcome::OutOfMemory;
    }
    if (const int error = avcodec_parameters_to_context(decoding.get(), stream.codecpar);
        error < 0) {
        return Because(error, EncodeOutcome::Unreadable);
    }
    decoding->pkt_timebase = stream.time_base;
    decoding->thread_count = 1;  // songs run in parallel already, one per core
    if (const int error = avcodec_open2(decoding.get(), &decoder, nullptr); error < 0) {
        return Because(error, EncodeOutcome::Unreadable);
    }
    return EncodeOutcome::Encoded;
}

// A source opened for its audio: the container, which of its streams is the audio, and that
// stream's decoder, open.
struct Source {
    InputPtr input;
    int audioIndex = -1;
    CodecPtr decoding;

    EncodeOutcome Open(const char* sourcePath) {
        if (const EncodeOutcome outcome = OpenInput(sourcePath, input);
            outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        const AVCodec* decoder = nullptr;
        if (const EncodeOutcome outcome = ChooseAudio(*input, audioIndex, decoder);
            outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
        return OpenDecoder(*decoder, stream(), decoding);
    }

    const AVStream& stream() const { return *input->streams[audioIndex]; }
};

// The MP3's likely size for a source whose header gives its length (0: unknown), so that the
// output is reserved once instead of grown.
std::size_t ExpectedBytes(double declaredSeconds, int vbrQuality) {
    return declaredSeconds > 0
               ? static_cast<std::size_t>(EstimateMp3Bytes(
                     static_cast<int>(std::min(declaredSeconds, 86400.0) * 1000), vbrQuality))
               : 0;
}

// Reads the source to its end, each packet of its audio through `step`, and then drains the
// decoder.
EncodeOutcome DecodeAll(Source& source, AVPacket& packet, DecodeStep& step) {
    while (true) {
        const int read = av_read_frame(source.input.get(), &packet);
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return Because(read, EncodeOutcome::Undecodable);
        }
        if (packet.stream_index != source.audioIndex) {
            av_packet_unref(&packet);
            continue;
        }
        const EncodeOutcome outcome = step.Run(&packet);
        av_packet_unref(&packet);
        if (outcome != EncodeOutcome::Encoded) {
            return outcome;
        }
    }
    if (source.input->pb != nullptr && source.input->pb->error < 0) {
        return Because(source.input->pb->error, EncodeOutcome::Undecodable);
    }
    return step.Run(nullptr);
}

EncodeOutcome Encode(const char* sourcePath, const Mp3EncodeOptions& options,
                     std::string& mp3Bytes) {
    // FFmpeg's default log callback writes to stderr; the caller reports outcomes itself.
    if (av_log_get_level() != AV_LOG_QUIET) {
        av_log_set_level(AV_LOG_QUIET);
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libmp3lame");
    const AVOutputFormat* muxer = av_guess_format("mp3", nullptr, nullptr);
    if (encoder == nullptr || muxer == nullptr) {
        return EncodeOutcome::EncoderMissing;
    }
    if (sourcePath == nullptr || sourcePath[0] == '\0') {
        return EncodeOutcome::Unreadable;
    }
    Source source;
    if (const EncodeOutcome outcome = source.Open(sourcePath); outcome != EncodeOutcome::Encoded) {
        return outcome;
    }
    const AVStream& stream = source.stream();
    const std::string cover = options.cover ? FrontCover(*source.input) : std::string();
    const double declared = DeclaredSeconds(*source.input, stream);

    Mp3Writer writer(*encoder, *muxer, options);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        return EncodeOutcome::OutOfMemory;
    }
    DecodeStep step{*source.decoding,
                    *frame,
                    writer,
                    *source.input,
                    stream,
                    cover,
                    ExpectedBytes(declared, options.vbrQuality)};
    if (const EncodeOutcome outcome = DecodeAll(source, *packet, step);
        outcome != EncodeOutcome::Encoded) {
        return outcome;
    }
    if (!writer.started()) {
        return EncodeOutcome::Undecodable;  // an audio stream without a single sample
    }
    // A file cut off cleanly between two frames decodes without an error, but the MP3 would be
    // shorter than the song its header (and every tool reading it) says it is.
    if (declared > 0 && step.decodedSeconds < declared - kCutOffSeconds) {
        return EncodeOutcome::Undecodable;
    }
    return writer.Finish(mp3Bytes);
}

}  // namespace

EncodeOutcome EncodeSongToMp3(const char* sourcePath, const Mp3EncodeOptions& options,
                              std::string& mp3Bytes) {
    std::string().swap(mp3Bytes);
    EncodeOutcome outcome = EncodeOutcome::Failed;
    try {
        outcome = Encode(sourcePath, options, mp3Bytes);
    } catch (const std::bad_alloc&) {
        outcome = EncodeOutcome::OutOfMemory;
    }
    if (outcome != EncodeOutcome::Encoded) {
        std::string().swap(mp3Bytes);
    }
    return outcome;
}

}  // namespace tunvale
