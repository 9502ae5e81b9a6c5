// The code page rules on arbitrary bytes, in both code pages: every result stays inside its
// buffer and the rules agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckPage(const char* text, std::size_t size, tunvale::CodePage page) {
    const std::size_t length = strnlen(text, size);
    for (std::size_t i = 0; i < length;) {
        const std::size_t step = tunvale::NextCharLength(text + i, size - i, page);
        Check(step >= 1 && i + step <= length);
        i += step;
    }

    const long last = tunvale::LastSeparator(text, size, page);
    Check(last == -1 || (last >= 0 && static_cast<std::size_t>(last) < length &&
                         text[last] == tunvale::kSeparator));

    std::vector<char> lowered(text, text + size);
    tunvale::LowerAsciiInPlace(lowered.data(), size, page);
    for (std::size_t i = 0; i < size; ++i) {
        // Only A-Z may change, and only into a-z.
        Check(lowered[i] == text[i] ||
              (text[i] >= 'A' && text[i] <= 'Z' && lowered[i] == text[i] - 'A' + 'a'));
    }

    std::vector<char> shown(size + 1);
    const std::size_t written = tunvale::DisplayPath(text, size, shown.data(), shown.size(), page);
    Check(written <= length && shown[written] == '\0');
    std::vector<char> again(size + 1);
    Check(tunvale::DisplayPath(shown.data(), written + 1, again.data(), again.size(), page) ==
              written &&
          std::memcmp(shown.data(), again.data(), written) == 0);

    // DoubleSeparators reads up to the NUL, so it gets a terminated copy.
    std::vector<char> terminated(text, text + size);
    terminated.push_back('\0');
    std::vector<char> doubled(2 * size + 1);
    const std::size_t twice =
        tunvale::DoubleSeparators(terminated.data(), doubled.data(), doubled.size(), page);
    Check(twice >= length && twice <= 2 * length && doubled[twice] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    CheckPage(text, size, tunvale::CodePage::Utf8);
    CheckPage(text, size, tunvale::CodePage::Cp932);
    return 0;
}
