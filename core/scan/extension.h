// The wanted song extension as the extension prompt takes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tunvale {

// Normalises a typed extension in place: the letters A to Z become a to z and the text ends
// at its first blank (whole characters of `page`, so a double-byte character's
// second byte is never changed). A text that begins with a blank becomes empty.
void NormalizeExtension(char* text, std::size_t size, CodePage page);

// Splits a list of extensions ("m4a, FLAC ogg": commas or blanks between them) into
// normalised ones, without empty ones or repeats, in the order given.
std::vector<std::string> SplitExtensions(const char* text, CodePage page);

// The extensions a scan looks for: `first` (extension, normalised as the prompt takes it), then
// those of `further` (moreExtensions) that are not already there.
std::vector<std::string> SongExtensions(const char* first, const char* further, CodePage page);

// `extensions` joined by single blanks, as moreExtensions holds them.
std::string JoinExtensions(const std::vector<std::string>& extensions);

}  // namespace tunvale
