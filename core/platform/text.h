// Text in the program's code page.
//
// Song paths, settings and file names are byte strings in the code page of the user's locale:
// CP932 (Shift_JIS) when its codeset says so, UTF-8 otherwise. Every test for a folder
// separator or for the letters A to Z looks at whole characters, so the second byte of a
// double-byte CP932 character (which may be 0x5C or a letter) is never mistaken for one.
// Every such rule of the program goes through this module.
#pragma once

#include <cstddef>

namespace tunvale {

enum class CodePage { Utf8, Cp932 };

// The code page of the locale's codeset (nl_langinfo(CODESET) as the program set up its
// locale). Like the language, it is a value taken once at start-up and handed to whatever
// reads or writes such text; every function below is told the page.
CodePage CodePageOfLocale();

// The folder separator of stored paths.
inline constexpr char kSeparator = '/';

// Length in bytes (1 or more) of the character that starts at text[0], never reaching past
// `remaining` bytes or a NUL. Invalid or cut sequences count as one byte each.
std::size_t NextCharLength(const char* text, std::size_t remaining, CodePage page);

// True when the character starting at text[0] is the folder separator.
inline bool IsSeparatorChar(const char* text) {
    return *text == kSeparator;
}

// Turns the letters A to Z into a to z in place, up to the NUL or `size` bytes, whole
// characters only.
void LowerAsciiInPlace(char* text, std::size_t size, CodePage page);

// Byte position of the last separator character within the first `size` bytes (up to the
// NUL); -1 when there is none.
long LastSeparator(const char* text, std::size_t size, CodePage page);

// The path as the user sees it: the text up to its NUL within `size` bytes, with every
// separator that directly follows another separator dropped. Writes at most `outSize` - 1
// bytes and a NUL into `out`; returns the bytes written without the NUL.
std::size_t DisplayPath(const char* path, std::size_t size, char* out, std::size_t outSize,
                        CodePage page);

// Copies `from` into `to`, writing every separator twice (the stored path form); returns
// the bytes written without the NUL, writing at most `toSize` - 1 bytes and a NUL.
std::size_t DoubleSeparators(const char* from, char* to, std::size_t toSize, CodePage page);

// Bounded formatting into a buffer of `size` bytes: like snprintf, never writes past it and
// always leaves a NUL (when `size` is at least 1). The compiler checks the arguments
// against the format.
[[gnu::format(printf, 3, 4)]] int FormatIntoBuffer(char* buffer, std::size_t size,
                                                   const char* format, ...);

namespace detail {
template <std::size_t N>
constexpr std::size_t ArrayBytes(const char (&)[N]) {
    return N;
}
}  // namespace detail

}  // namespace tunvale

// FormatInto(buffer, format, ...) formats into a char array, taking its size from its type
// (a pointer does not compile). A macro, because a function template would hide the format
// from the compiler's printf checks.
#define FormatInto(buffer, ...) \
    FormatIntoBuffer((buffer), ::tunvale::detail::ArrayBytes(buffer), __VA_ARGS__)
