/*
 * Steps through byte strings one whole character at a time. NextCharLength measures a character
 * under the given page, and the functions that change, search or copy text advance by that length,
 * so a byte is tested for a letter or separator only when it is a character by itself. The scans
 * stop at a NUL or at the size they were given. No state is kept between calls.
 */
#include "platform/text.h"

#include <langinfo.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tunvale {

CodePage CodePageOfLocale() {
    constexpr const char* kShiftJisNames[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",
                                              "CP932",     "WINDOWS-31J", "MS_KANJI"};
    // Reflects the locale set by setlocale; under the initial C locale no name below matches and
    // the answer is Utf8.
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr) {
        for (const char* name : kShiftJisNames) {
            if (strcasecmp(codeset, name) == 0) {
                return CodePage::Cp932;
            }
        }
    }
    return CodePage::Utf8;
}

namespace {

unsigned char Byte(const char* text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

// Returns 1 for anything malformed, so the caller moves on by one byte and picks up again at the
// next valid lead. E3 81 82 gives 3, while E3 81 41 gives 1 and leaves the 41 to be read as a
// letter.
std::size_t Utf8Length(const char* text, std::size_t remaining) {
    const unsigned char lead = Byte(text, 0);
    std::size_t length = 0;
    // The allowed range of the first continuation byte keeps out overlong forms, surrogates
    // and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form: its second byte is below A0, so the loop refuses it.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 1;
    }
    // Must come before the loop, which reads `length` bytes and knows nothing of `remaining`.
    if (length > remaining) {
        return 1;
    }
    // A NUL is not a continuation byte, so the loop never reads past the end of the text.
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char byte = Byte(text, i);
        if (!IsContinuation(byte) || (i == 1 && (byte < low || byte > high))) {
            return 1;
        }
    }
    return length;
}

// The gap from A0 to DF holds the single-byte half-width katakana, so those bytes must not count
// as leads.
bool IsCp932Lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace

std::size_t NextCharLength(const char* text, std::size_t remaining, CodePage page) {
    // Gives 1 even when nothing remains, so callers test their position against the size first.
    if (remaining <= 1 || text[0] == '\0') {
        return 1;
    }
    if (page == CodePage::Cp932) {
        // A lead byte directly before the NUL counts as one byte; a length of 2 would carry the
        // caller past the end.
        return IsCp932Lead(Byte(text, 0)) && text[1] != '\0' ? 2 : 1;
    }
    return Utf8Length(text, remaining);
}

void LowerAsciiInPlace(char* text, std::size_t size, CodePage page) {
    std::size_t i = 0;
    while (i < size && text[i] != '\0') {
        const std::size_t length = NextCharLength(text + i, size - i, page);
        if (length == 1 && text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
        i += length;
    }
}

long LastSeparator(const char* text, std::size_t size, CodePage page) {
    long last = -1;
    std::size_t i = 0;
    while (i < size && text[i] != '\0') {
        const std::size_t length = NextCharLength(text + i, size - i, page);
        if (length == 1 && IsSeparatorChar(text + i)) {
            last = static_cast<long>(i);
        }
        i += length;
    }
    return last;
}

std::size_t DisplayPath(const char* path, std::size_t size, char* out, std::size_t outSize,
                        CodePage page) {
    if (outSize == 0) {
        return 0;
    }
    std::size_t written = 0;
    bool afterSeparator = false;
    std::size_t i = 0;
    while (i < size && path[i] != '\0') {
        const std::size_t length = NextCharLength(path + i, size - i, page);
        const bool separator = length == 1 && IsSeparatorChar(path + i);
        // A dropped separator needs no room: "a//b" fits an `outSize` of 4 as "a/b" and its NUL.
        if (!(separator && afterSeparator)) {
            // `outSize` is at least 1 here, so the subtraction cannot wrap.
            if (written + length > outSize - 1) {
                break;  // whole characters only
            }
            std::memcpy(out + written, path + i, length);
            written += length;
        }
        afterSeparator = separator;
        i += length;
    }
    out[written] = '\0';
    return written;
}

std::size_t DoubleSeparators(const char* from, char* to, std::size_t toSize, CodePage page) {
    if (toSize == 0) {
        return 0;
    }
    std::size_t written = 0;
    std::size_t i = 0;
    while (from[i] != '\0') {
        // `from` ends at its NUL, which NextCharLength never reads past.
        const std::size_t length = NextCharLength(from + i, static_cast<std::size_t>(-1), page);
        const bool separator = length == 1 && IsSeparatorChar(from + i);
        // Both separators are written or neither: with a `toSize` of 3, "a/b" stops after "a",
        // because the pair would leave no byte for the NUL.
        const std::size_t needed = separator ? 2 : length;
        if (written + needed > toSize - 1) {
            break;  // whole characters only
        }
        if (separator) {
            to[written] = kSeparator;
            to[written + 1] = kSeparator;
        } else {
            std::memcpy(to + written, from + i, length);
        }
        written += needed;
        i += length;
    }
    to[written] = '\0';
    return written;
}

int FormatIntoBuffer(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The result is the length the full text needs, so a value of `size` or more means it was cut;
    // a negative one is a formatting error.
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

}  // namespace tunvale
