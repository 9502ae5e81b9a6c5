// The parts of the codec module, each in its own file; module.cpp hands them out.
#pragma once

#include <optional>
#include <string>

#include "media/codec.h"

namespace tunvale {

EncodeOutcome EncodeSongToMp3(const char* sourcePath, const Mp3EncodeOptions& options,
                              std::string& mp3Bytes);

std::optional<int> AvLengthMs(int fd, long long size, const char* path, ContainerHint hint);

}  // namespace tunvale
