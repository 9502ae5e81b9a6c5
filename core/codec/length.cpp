// The length of a song that is neither MP3 nor Ogg, from its headers by libavformat: the
// container's duration, or the end of its last audio packet when no header tells it.
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "codec/codec_parts.h"

namespace tunvale {
namespace {

// libavformat reads in blocks of this size; enough for FLAC's and M4A's headers in one or two.
constexpr int kIoBufferSize = 64 * 1024;

// A time in units of `base`, in milliseconds: never 0 when there is any, and 0 when it does
// not fit.
int TimeToMs(long long time, AVRational base) {
    if (time <= 0 || base.num <= 0 || base.den <= 0) {
        return 0;
    }
    const long long ms = av_rescale_q(time, base, AVRational{1, 1000});
    if (ms > INT_MAX) {
        return 0;
    }
    return std::max(1, static_cast<int>(ms));
}

// libavformat reads the already opened file through these, so it never opens anything itself.
struct AvFile {
    int fd = -1;
    long long size = 0;
    long long pos = 0;
};

int AvRead(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<AvFile*>(opaque);
    for (;;) {
        const ssize_t got = ::pread(file->fd, buffer, static_cast<std::size_t>(size),
                                    static_cast<off_t>(file->pos));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return AVERROR(EIO);
        }
        if (got == 0) {
            return AVERROR_EOF;
        }
        file->pos += got;
        return static_cast<int>(got);
    }
}

std::int64_t AvSeek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<AvFile*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        return file->size;
    }
    long long pos = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            pos += file->pos;
            break;
        case SEEK_END:
            pos += file->size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (pos < 0) {
        return AVERROR(EINVAL);
    }
    file->pos = pos;
    return pos;
}

// Owns what an opened input holds, the I/O context with its buffer included.
class AvInput {
  public:
    AvInput() = default;
    ~AvInput() {
        avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
        }
        avio_context_free(&io_);
    }
    AvInput(const AvInput&) = delete;
    AvInput& operator=(const AvInput&) = delete;

    // Opens the file's header with `format`, or with the one that its first bytes suggest.
    bool Open(AvFile& file, const char* path, const AVInputFormat* format) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) {
            return false;
        }
        io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &file, AvRead, nullptr, AvSeek);
        if (io_ == nullptr) {
            av_free(buffer);
            return false;
        }
        format_ = avformat_alloc_context();
        if (format_ == nullptr) {
            return false;
        }
        format_->pb = io_;
        // Telling the format needs the first bytes only.
        format_->probesize = kIoBufferSize;
        format_->format_probesize = kIoBufferSize;
        // A failed open frees the context and clears format_.
        return avformat_open_input(&format_, path, format, nullptr) >= 0;
    }

    AVFormatContext* get() const { return format_; }

  private:
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// The length that the headers give: the container's, or else the audio stream's.
int HeaderLengthMs(const AVFormatContext* format) {
    if (format->duration > 0) {
        return TimeToMs(format->duration, AVRational{1, AV_TIME_BASE});
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->duration > 0) {
            return TimeToMs(stream->duration, stream->time_base);
        }
    }
    return 0;
}

// When no header tells the length (a FLAC stream of unknown size, raw AAC), the end of the
// audio's last packet: every packet is read, none decoded.
int PacketLengthMs(AVFormatContext* format) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return 0;
    }
    // The first audio stream (av_find_best_stream would want the parameters that only
    // decoding gives).
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams && audio < 0; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio = static_cast<int>(i);
        }
    }
    long long end = 0;
    while (audio >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE) {
            end = std::max(end, static_cast<long long>(packet->pts + packet->duration));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (audio < 0) {
        return 0;
    }
    return TimeToMs(end, format->streams[audio]->time_base);
}

}  // namespace

std::optional<int> AvLengthMs(int fd, long long fileSize, const char* path, ContainerHint hint) {
    // Its messages would go to the terminal of whoever measures; set once, never changed.
    static const bool kQuiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)kQuiet;
    const AVInputFormat* format = hint == ContainerHint::Flac  ? av_find_input_format("flac")
                                  : hint == ContainerHint::Mp4 ? av_find_input_format("mp4")
                                                               : nullptr;
    AvFile file{fd, fileSize, 0};
    AvInput input;
    if (!input.Open(file, path, format)) {
        return 0;
    }
    const AVInputFormat* opened = input.get()->iformat;
    if (opened != nullptr && std::strcmp(opened->name, "mp3") == 0) {
        return std::nullopt;
    }
    const int ms = HeaderLengthMs(input.get());
    return ms > 0 ? ms : PacketLengthMs(input.get());
}

}  // namespace tunvale
