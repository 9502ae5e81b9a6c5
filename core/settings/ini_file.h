// A small INI (profile) file reader and writer.
//
// Section and key names compare without regard to ASCII case, values are trimmed of blanks,
// every other line is kept as it stands, new keys are appended to their section in order and
// a missing section is appended at the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tunvale {

class IniFile {
  public:
    // Parses file contents (any bytes; lines end at LF, a CR before it is kept and reads as a
    // blank).
    static IniFile Parse(std::string_view text);
    // Reads a file; a missing or unreadable file gives an empty IniFile.
    static IniFile Load(FileSystem& files, const char* path);
    // Like Load, for a file about to be written back: nothing when something stands at `path`
    // that Load read as missing (no regular file, unreadable, over 16 MiB), since writing
    // over it would lose lines that were never read.
    static std::optional<IniFile> LoadForUpdate(FileSystem& files, const char* path);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Serialize() const;
    // Writes the whole file atomically; false on failure.
    bool Save(FileSystem& files, const char* path) const;

  private:
    std::vector<std::string> lines_;
    bool crlf_ = false;  // the file's first line ends in CR LF
};

}  // namespace tunvale
