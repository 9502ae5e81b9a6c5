// FFmpeg's libraries, and the codec libraries they bring along, add some fifteen megabytes to
// every process that maps them, before it does anything. The media layer therefore reaches them
// through a module of its own (core/codec), loaded the first time a song must be encoded or a
// format other than MP3 and Ogg measured: the commands that do neither never load it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/mp3_encode.h"

namespace tunvale {

// What the first bytes of a file already say of its container, so that libavformat need not
// guess.
enum class ContainerHint { Guess, Flac, Mp4 };

// The module's services. Its version changes whenever this layout or a meaning does: a module
// of another build is not used.
struct CodecModule {
    int version;
    EncodeOutcome (*encodeToMp3)(const char* sourcePath, const Mp3EncodeOptions& options,
                                 std::string& mp3Bytes);
    // Play length in milliseconds of the song open as `fd` (`size` bytes), from its headers:
    // 0 when it cannot be read, nothing when libavformat takes it for MP3.
    std::optional<int> (*lengthMs)(int fd, long long size, const char* path, ContainerHint hint);
};

inline constexpr int kCodecModuleVersion = 1;
inline constexpr const char* kCodecModuleEntry = "tunvale_codec_module";
inline constexpr const char* kCodecModuleFile = "libtunvale-codec.so";

// The folders the module is looked for in, in order: only the program's own installation, never
// where the environment or the current folder would point (a module is code).
std::vector<std::string> CodecModuleFolders();

// The module, loaded on the first call from the program's own installation (lib/tunvale/modules
// beside its bin folder, or the build tree's); nullptr when it is not there or is of
// another build. Safe to call from any thread.
const CodecModule* Codec();

}  // namespace tunvale
