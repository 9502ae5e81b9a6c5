#include "settings/ini_file.h"

#include <cstddef>

#include "platform/file_system.h"

namespace tunvale {

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// A lone carriage return counts as a blank, so a value reads the same whether its line
// ended in CR LF, CR CR LF or LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The section a header line names ("[name]", blanks allowed around it and the name), or
// nothing when the line is not a section header. An unclosed bracket still opens a section,
// as the profile functions read it.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos) {
        line = line.substr(0, close);
    }
    return Trim(line);
}

// The key of a "key=value" line, or nothing for any other line.
std::optional<std::string_view> KeyName(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(0, equals));
}

// `end` is what the line ends with before its LF: a CR, or nothing.
std::string MakeLine(std::string_view key, std::string_view value, std::string_view end) {
    std::string line;
    line.reserve(key.size() + 1 + value.size() + end.size());
    line.append(key);
    line.push_back('=');
    line.append(value);
    line.append(end);
    return line;
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
    IniFile file;
    // A line keeps its CR (it reads as a blank), so that a file written with CR LF comes back
    // with them; the lines this program adds end as the file's first line does.
    const std::size_t firstEnd = text.find('\n');
    file.crlf_ = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        file.lines_.emplace_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return file;
}

IniFile IniFile::Load(FileSystem& files, const char* path) {
    if (path == nullptr) {
        return IniFile{};
    }
    // Only a plain file of a sensible size is read: a pipe would block the start for ever, and
    // a file of gigabytes is no settings file. Either, and an unreadable file (a folder of that
    // name), reads as a missing file.
    std::string text;
    if (!files.ReadWholeFile(path, text, kMaxFileBytes)) {
        return IniFile{};
    }
    return Parse(text);
}

std::optional<IniFile> IniFile::LoadForUpdate(FileSystem& files, const char* path) {
    IniFile file = Load(files, path);
    if (!file.lines_.empty() || path == nullptr || !files.Exists(path)) {
        return file;
    }
    // Nothing read although something is there: only an empty file may be written over.
    char byte = 0;
    if (files.ReadUpTo(path, &byte, 1) == 0) {
        return file;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const std::string& line : lines_) {
        if (const auto name = SectionName(line)) {
            if (inSection) {
                // The first section of that name holds the values.
                return std::nullopt;
            }
            inSection = EqualNoCase(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        const auto lineKey = KeyName(line);
        if (lineKey && EqualNoCase(*lineKey, key)) {
            const std::string_view view(line);
            return std::string(Trim(view.substr(view.find('=') + 1)));
        }
    }
    return std::nullopt;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A line break inside a value would start a line of its own, which could read back as
    // another key; the value ends there, as it would read back anyway.
    value = value.substr(0, value.find_first_of("\r\n"));
    std::size_t index = 0;
    // Find the section's header.
    for (; index < lines_.size(); ++index) {
        const auto name = SectionName(lines_[index]);
        if (name && EqualNoCase(*name, section)) {
            break;
        }
    }
    const std::string_view added = crlf_ ? "\r" : "";
    if (index == lines_.size()) {
        lines_.emplace_back("[" + std::string(section) + "]" + std::string(added));
        lines_.push_back(MakeLine(key, value, added));
        return;
    }
    // Replace the key in place, or add it after the section's last non-blank line.
    std::size_t insertAt = index + 1;
    for (std::size_t i = index + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i])) {
            break;
        }
        const auto lineKey = KeyName(lines_[i]);
        if (lineKey && EqualNoCase(*lineKey, key)) {
            const bool cr = !lines_[i].empty() && lines_[i].back() == '\r';
            lines_[i] = MakeLine(key, value, cr ? "\r" : "");
            return;
        }
        if (!Trim(lines_[i]).empty()) {
            insertAt = i + 1;
        }
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  MakeLine(key, value, added));
}

std::string IniFile::Serialize() const {
    std::string text;
    for (const std::string& line : lines_) {
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

bool IniFile::Save(FileSystem& files, const char* path) const {
    if (path == nullptr) {
        return false;
    }
    const std::string text = Serialize();
    return files.SaveWholeFile(path, text.data(), text.size());
}

}  // namespace tunvale
