// The wanted song extension as the extension prompt takes it.
#pragma once

#include <cstddef>

namespace tunvale {

// Normalises a typed extension in place: the letters A to Z become a to z and the text ends
// at its first blank (whole characters of the system code page, so a double-byte character's
// second byte is never changed). A text that begins with a blank becomes empty.
void NormalizeExtension(char* text, std::size_t size);

}  // namespace tunvale
