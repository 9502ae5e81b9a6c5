// A compiled gettext catalog (GNU .mo), read by the program itself.
//
// Layout (every number a 32-bit word in the file's byte order, which its magic shows):
//   0  magic 0x950412de      4  revision (major in the high 16 bits: 0 or 1)
//   8  N, the entries        12 O, offset of the source table
//   16 T, offset of the translation table
// Each table holds N pairs (length, offset) of NUL-terminated strings; the length leaves out
// the NUL. A counted entry's source is "msgid\0msgid_plural" and its translation
// "msgstr[0]\0msgstr[1]...". The hash table that may follow is not needed and not read.
//
// The file comes from outside the program: every length and offset is checked against its
// size, and a damaged file yields no catalog at all, never a partial one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunvale {

class MessageCatalog {
  public:
    // The catalog in `bytes`, or nothing when they are not a whole, well-formed .mo file.
    static std::optional<MessageCatalog> Parse(std::string_view bytes);

    // The catalog of the file at `path`, or nothing when it is missing, too large or damaged.
    static std::optional<MessageCatalog> Load(const std::string& path);

    // The translation of `source`, or nullptr when the catalog lacks it. The pointer lives as
    // long as the catalog.
    const char* Find(const char* source) const;

    // The translation of a counted text for `count` under the English rule (one form for 1,
    // the other for every other number), or nullptr when the catalog lacks it.
    const char* FindCounted(const char* source, unsigned long count) const;

    std::size_t size() const { return entries_.size(); }

  private:
    // The translation's forms, each non-empty; a text that is not counted has one.
    std::unordered_map<std::string, std::vector<std::string>> entries_;
};

}  // namespace tunvale
