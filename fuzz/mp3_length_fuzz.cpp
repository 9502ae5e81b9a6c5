// The play length of arbitrary bytes: never a crash, a hang or a read past a buffer, and the
// same length whether the bytes are measured in memory or read through a stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "media/mp3_length.h"

namespace {

// A stream's reader fills a 256 KiB block, which costs far more than the whole measure in
// memory; while fuzzing, only about one input in kStreamEvery is read through a stream as well,
// chosen by a hash of its bytes: an input always runs the same, and a mutation draws again (by
// its size, the inputs that reached the stream's reading would keep their mutants there). The
// regression replay reads every input both ways.
#ifdef TUNVALE_LIBFUZZER
constexpr std::size_t kStreamEvery = 256;
#else
constexpr std::size_t kStreamEvery = 1;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4) {
        const std::uint32_t header = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                     std::uint32_t{data[2]} << 8 | data[3];
        tunvale::FrameInfo info;
        if (tunvale::IsFrameHeader(header) && tunvale::DecodeFrameHeader(header, info)) {
            (void)tunvale::SecondsPerFrame(info);
            (void)tunvale::BytesPerFrame(info);
        }
    }
    (void)tunvale::ReadXingHeader(data, size);

    const int ms = tunvale::Mp3BytesLengthMs(std::span(data, size));
    // fmemopen refuses an empty buffer; an empty file measures 0 either way.
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    if (size == 0 || std::hash<std::string_view>{}(view) % kStreamEvery != 0) {
        return 0;
    }
    std::vector<unsigned char> bytes(data, data + size);
    std::FILE* stream = fmemopen(bytes.data(), size, "rb");
    if (stream == nullptr) {
        return 0;
    }
    const int streamed = tunvale::Mp3LengthMs(stream);
    std::fclose(stream);
    if (streamed != ms) {
        std::abort();
    }
    return 0;
}
