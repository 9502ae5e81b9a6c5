// Fresh songs each time: before a run, the songs that earlier runs put in qMp3 are taken off the
// stick. Their entries in the song list stay Transferred, so the collection is still worked
// through, and the list's truth never depends on the files taken off: a pulled stick during the
// removal loses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/song_list.h"

namespace tunvale {

// The files of qMp3 that a fresh run takes off: every file named as a run names its copies
// (four digits, a dot, an extension of the list's songs or "mp3"), whatever its entry's state.
struct EarlierSongs {
    enum class Refusal {
        None,
        FolderIsLink,  // qMp3 is a link (or no folder): a stick must not lead removals elsewhere
        SongIsLink,    // one of the names is a link
        Unlistable,    // qMp3 could not be read
    };
    Refusal refusal = Refusal::None;
    std::vector<std::string> names;  // in qMp3, in the order the folder lists them
    std::uint64_t bytes = 0;
};

// Looks for the songs of earlier runs in qMp3 without following any link; changes nothing. A
// missing qMp3 holds none.
EarlierSongs FindEarlierSongs(FileSystem& files, const SongImage& list);

// Removes them, qMp3 opened without following a link, and syncs qMp3 before it returns. False
// when not every one is gone.
bool TakeOffEarlierSongs(FileSystem& files, const EarlierSongs& songs);

}  // namespace tunvale
