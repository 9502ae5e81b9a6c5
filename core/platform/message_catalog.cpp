#include "platform/message_catalog.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace tunvale {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 20;
// Far beyond any catalog of this program; a larger file is not read into memory.
constexpr std::size_t kLargestFile = 16u << 20;

std::uint32_t Word(std::string_view bytes, std::size_t at, bool bigEndian) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    if (bigEndian) {
        return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    }
    return byte(3) << 24 | byte(2) << 16 | byte(1) << 8 | byte(0);
}

// String `index` of the table at `table`: its bytes without the NUL, or nothing when the
// table entry or the string lies outside the file or lacks its NUL.
std::optional<std::string_view> TableString(std::string_view bytes, std::uint64_t table,
                                            std::uint32_t index, bool bigEndian) {
    const std::uint64_t at = table + std::uint64_t{index} * 8;
    if (at + 8 > bytes.size()) {
        return std::nullopt;
    }
    const std::uint64_t length = Word(bytes, static_cast<std::size_t>(at), bigEndian);
    const std::uint64_t offset = Word(bytes, static_cast<std::size_t>(at) + 4, bigEndian);
    if (offset + length + 1 > bytes.size() || bytes[offset + length] != '\0') {
        return std::nullopt;
    }
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<MessageCatalog> MessageCatalog::Parse(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) {
        return std::nullopt;
    }
    const std::uint32_t magic = Word(bytes, 0, false);
    if (magic != kMagic && magic != kMagicSwapped) {
        return std::nullopt;
    }
    const bool bigEndian = magic == kMagicSwapped;
    if ((Word(bytes, 4, bigEndian) >> 16) > 1) {
        return std::nullopt;  // a major revision this reader does not know
    }
    const std::uint32_t count = Word(bytes, 8, bigEndian);
    const std::uint32_t sources = Word(bytes, 12, bigEndian);
    const std::uint32_t translations = Word(bytes, 16, bigEndian);
    // Both tables must fit before anything is read, so a huge count costs nothing.
    if (std::uint64_t{sources} + std::uint64_t{count} * 8 > bytes.size() ||
        std::uint64_t{translations} + std::uint64_t{count} * 8 > bytes.size()) {
        return std::nullopt;
    }

    MessageCatalog catalog;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto source = TableString(bytes, sources, i, bigEndian);
        const auto translation = TableString(bytes, translations, i, bigEndian);
        if (!source || !translation) {
            return std::nullopt;
        }
        // The singular source is the key; the plural source after its NUL is not needed.
        const std::string_view key = source->substr(0, source->find('\0'));
        if (key.empty()) {
            continue;  // the catalog's header entry
        }
        std::vector<std::string> forms;
        std::string_view rest = *translation;
        for (;;) {
            const std::size_t end = rest.find('\0');
            forms.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
        }
        bool whole = true;
        for (const std::string& form : forms) {
            whole = whole && !form.empty();
        }
        if (whole) {
            catalog.entries_.insert_or_assign(std::string(key), std::move(forms));
        }
    }
    return catalog;
}

std::optional<MessageCatalog> MessageCatalog::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kLargestFile) {
            return std::nullopt;
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return Parse(bytes);
}

const char* MessageCatalog::Find(const char* source) const {
    const auto found = entries_.find(source);
    return found == entries_.end() ? nullptr : found->second.front().c_str();
}

const char* MessageCatalog::FindCounted(const char* source, unsigned long count) const {
    const auto found = entries_.find(source);
    if (found == entries_.end()) {
        return nullptr;
    }
    // English: "1 song", "0 songs", "2 songs". A catalog with fewer forms gives its last.
    const std::size_t form = count == 1 ? 0 : 1;
    const std::vector<std::string>& forms = found->second;
    return forms[form < forms.size() ? form : forms.size() - 1].c_str();
}

}  // namespace tunvale
