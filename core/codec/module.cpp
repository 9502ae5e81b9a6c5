#include "codec/codec_parts.h"

namespace {

constexpr tunvale::CodecModule kModule = {
    tunvale::kCodecModuleVersion,
    tunvale::EncodeSongToMp3,
    tunvale::AvLengthMs,
};

}  // namespace

// The one symbol the module shows (every other one is hidden by the build).
extern "C" __attribute__((visibility("default"))) const tunvale::CodecModule*
tunvale_codec_module() {
    return &kModule;
}
