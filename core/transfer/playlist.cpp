#include "transfer/playlist.h"

#include <algorithm>
#include <vector>

#include "media/play_length.h"
#include "media/song_tags.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace tunvale {

namespace {

// A name a run gives its copies: four digits, a dot, an extension.
bool IsSongName(const std::string& name) {
    return name.size() > 5 && name[4] == '.' &&
           std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

// What a player shows for the song: "artist - title", the title alone, or its file name.
std::string Shown(const SongTags& tags, const std::string& name) {
    std::string shown = tags.title.empty()    ? name
                        : tags.artist.empty() ? tags.title
                                              : tags.artist + " - " + tags.title;
    // One line each: a tag's line break would start a line of its own.
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return shown;
}

std::string Entry(HeldFolder& folder, const std::string& name) {
    const std::string path = std::string(kTransferFolder) + "/" + name;
    const std::optional<int> ms = PlayLengthMs(path.c_str(), folder.Fd());
    const int seconds = ms && *ms > 0 ? (*ms + 500) / 1000 : -1;
    SongTags tags;
    if (const OwnedFd fd(OpenRegularFile(folder.Fd(), path.c_str())); fd.get() >= 0) {
        tags = ReadSongTags(fd.get());
    }
    return "#EXTINF:" + std::to_string(seconds) + "," + Shown(tags, name) + "\n" + name + "\n";
}

}  // namespace

std::string PlaylistText(HeldFolder& folder) {
    std::vector<FolderEntry> entries;
    std::string text = "#EXTM3U\n";
    if (!folder.Files().ListFolderNoFollow(kTransferFolder, entries)) {
        return text;
    }
    std::vector<std::string> songs;
    for (const FolderEntry& entry : entries) {
        if (!entry.isFolder && !entry.isLink && IsSongName(entry.name)) {
            songs.push_back(entry.name);
        }
    }
    // Number order: the digits first, then the name as a tie-break.
    std::sort(songs.begin(), songs.end());
    for (const std::string& song : songs) {
        text += Entry(folder, song);
    }
    return text;
}

bool WritePlaylist(HeldFolder& folder) {
    const std::string text = PlaylistText(folder);
    const std::string path = std::string(kTransferFolder) + "/" + kPlaylistName;
    return folder.Files().SaveWholeFile(path.c_str(), text.data(), text.size());
}

}  // namespace tunvale
