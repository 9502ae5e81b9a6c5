// The play length of arbitrary bytes: never a crash, a hang or a read past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/mp3_length.h"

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

    // fmemopen refuses an empty buffer, so the stream always holds at least one byte more.
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    std::FILE* stream = fmemopen(bytes.data(), size + 1, "rb");
    if (stream != nullptr) {
        (void)tunvale::Mp3LengthMs(stream);
        std::fclose(stream);
    }
    return 0;
}
