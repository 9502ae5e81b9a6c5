/*
 * Finds the files in the transfer folder that are named like a run's copies, and removes them in a
 * second step. FindEarlierSongs only reads, and yields either names with their total size or a
 * refusal; TakeOffEarlierSongs acts on that result and removes nothing when it carries a refusal.
 */
#include "transfer/fresh_songs.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "settings/settings.h"
#include "transfer/transfer_steps.h"

namespace tunvale {

namespace {

std::string Lower(std::string text) {
    // tolower is undefined for most negative values, so each character goes through unsigned char
    // first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The extensions a run gives its copies: those of the list's songs, and MP3 for encoded ones.
std::set<std::string> CopyExtensions(const SongImage& list) {
    std::set<std::string> extensions{"mp3"};
    for (const SongRecord& song : list) {
        if (!IsUsed(song)) {
            break;
        }
        char extension[kPathFieldBytes];
        transfer_steps::ExtensionOf(song, extension);
        extensions.insert(Lower(extension));
    }
    return extensions;
}

// Six characters is the shortest possible match, and the size test also keeps name[4] in range.
// For 0042.MP3 the digits and the dot pass, and mp3 is looked up.
bool IsCopyName(const std::string& name, const std::set<std::string>& extensions) {
    if (name.size() < 6 || name[4] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return extensions.count(Lower(name.substr(5))) != 0;
}

}  // namespace

EarlierSongs FindEarlierSongs(FileSystem& files, const SongImage& list) {
    EarlierSongs found;
    if (!files.NameTaken(kTransferFolder)) {
        return found;
    }
    if (!files.IsPlainFolder(kTransferFolder)) {
        found.refusal = EarlierSongs::Refusal::FolderIsLink;
        return found;
    }
    std::vector<FolderEntry> entries;
    if (!files.ListFolderNoFollow(kTransferFolder, entries)) {
        found.refusal = EarlierSongs::Refusal::Unlistable;
        return found;
    }
    const std::set<std::string> extensions = CopyExtensions(list);
    for (const FolderEntry& entry : entries) {
        if (entry.isFolder || !IsCopyName(entry.name, extensions)) {
            continue;
        }
        // The name test comes first, so a link under some other name is skipped. A link named like
        // a copy empties what was gathered, so a refusal carries no names.
        if (entry.isLink) {
            found.refusal = EarlierSongs::Refusal::SongIsLink;
            found.names.clear();
            found.bytes = 0;
            return found;
        }
        found.names.push_back(entry.name);
        found.bytes += entry.size;
    }
    return found;
}

bool TakeOffEarlierSongs(FileSystem& files, const EarlierSongs& songs) {
    if (songs.refusal != EarlierSongs::Refusal::None) {
        return false;
    }
    if (songs.names.empty()) {
        return true;
    }
    // Three names with two files removed gives 2 against 3, and so false.
    return files.RemoveFilesNoFollow(kTransferFolder, songs.names) ==
           static_cast<long>(songs.names.size());
}

}  // namespace tunvale
