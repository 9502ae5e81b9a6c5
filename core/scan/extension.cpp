/*
 * Turns typed extension texts into normalised lists. Each piece goes through Normalized, which
 * runs the in-place NormalizeExtension on its own copy, and AddOnce then drops empty results and
 * repeats. Because the comparison comes after normalising, "MP3,mp3" yields one entry.
 */
#include "scan/extension.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace tunvale {

void NormalizeExtension(char* text, std::size_t size, CodePage page) {
    std::size_t i = 0;
    while (i < size && text[i] != '\0') {
        if (text[i] == ' ' || text[i] == '\t') {
            text[i] = '\0';
            return;
        }
        const std::size_t length = NextCharLength(text + i, size - i, page);
        if (length == 1 && text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
        i += length;
    }
}

namespace {

void AddOnce(std::vector<std::string>& extensions, std::string extension) {
    if (!extension.empty() &&
        std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
        extensions.push_back(std::move(extension));
    }
}

std::string Normalized(std::string text, CodePage page) {
    // The added NUL gives the in-place routine an end to stop at, and building the result from
    // c_str() drops whatever follows a blank.
    text.push_back('\0');
    NormalizeExtension(text.data(), text.size(), page);
    return std::string(text.c_str());
}

}  // namespace

std::vector<std::string> SplitExtensions(const char* text, CodePage page) {
    std::vector<std::string> extensions;
    if (text == nullptr) {
        return extensions;
    }
    std::string token;
    for (const char* c = text;; ++c) {
        // Testing single bytes is enough: the second bytes of CP932 characters start at 0x40,
        // above the comma and both blanks.
        if (*c == '\0' || *c == ',' || *c == ' ' || *c == '\t') {
            // Runs before the end test so the last token counts too. In "m4a, ogg" the empty token
            // between comma and blank is dropped by AddOnce.
            AddOnce(extensions, Normalized(token, page));
            token.clear();
            if (*c == '\0') {
                break;
            }
            continue;
        }
        token.push_back(*c);
    }
    return extensions;
}

std::vector<std::string> SongExtensions(const char* first, const char* further, CodePage page) {
    // The first stays even when empty: a typed extension that begins with a blank finds
    // nothing, as it always has.
    std::vector<std::string> extensions{
        Normalized(first == nullptr ? std::string() : std::string(first), page)};
    // Repeats of the first are dropped as well: "MP3" with "mp3 flac" gives mp3 and flac.
    for (std::string& extension : SplitExtensions(further, page)) {
        AddOnce(extensions, std::move(extension));
    }
    return extensions;
}

std::string JoinExtensions(const std::vector<std::string>& extensions) {
    std::string joined;
    for (const std::string& extension : extensions) {
        // Tests the text and not the position, so an empty first extension leaves no leading
        // blank.
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined += extension;
    }
    return joined;
}

}  // namespace tunvale
