/*
 * Loads, edits and orders the song list of a session, and draws songs from it for play.
 * LoadSongList or UseSongList fills lists.list and its count; edits and row values then work on
 * that image, so one of the two must come first. Edits change the image and then save it under
 * songListName. The views deal in item values, two above a song's index, while edits take entry
 * numbers, one above it.
 */
#include "app/song_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/file_system.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "store/song_row.h"

namespace tunvale::app {

ListOutcome LoadSongList(Session& session) {
    ZeroImage(session.lists.list);
    if (ReadSongList(session.folder.Files(), session.settings.songListName, session.lists.list) ==
        -1) {
        return ListOutcome::Unreadable;
    }
    // Set after a successful read only, which is why a failed one leaves the earlier count
    // standing.
    session.lists.count = LeadingCount(session.lists.list);
    return ListOutcome::Done;
}

std::string PickSongToPlay(Session& session) {
    PickRandomSong(session.folder, session.pick, session.settings.songListName);
    return session.pick.song;
}

const std::string& PickedSong(const Session& session) {
    return session.pick.song;
}

void RestartPicks(Session& session) {
    session.pick.loaded = false;
}

std::vector<std::string> SongListFiles(Session& session) {
    std::vector<std::string> names;
    std::vector<FolderEntry> entries;
    if (!session.folder.Files().ListFolder(".", entries)) {
        return names;  // a working folder that cannot be listed offers no list
    }
    for (const FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        // At least the fixed size and a whole number of records: a list of more than 4000
        // songs is longer.
        if (entry.isFolder || entry.size < kSongListBytes || entry.size % kSongRecordSize != 0 ||
            name.size() < 4) {
            continue;
        }
        // The length test above matters here: for a shorter name the subtraction would wrap round
        // and substr would throw.
        const std::string ending = name.substr(name.size() - 4);
        if (ending == ".dat" || ending == ".Dat" || ending == ".DAT") {
            names.push_back(name);
        }
    }
    return names;
}

void UseSongList(Session& session, const char* name) {
    // The old name is copied out because SetText overwrites it, and the comparison below needs
    // both.
    char previous[kSettingTextBytes];
    std::memcpy(previous, session.settings.songListName, sizeof previous);
    if (name != nullptr) {
        SetText(session.settings.songListName, name);
    }
    CountSongs(session.folder.Files(), session.lists, session.settings.songListName);
    session.pick.image = session.lists.list;
    // A null name, or the name already in use, leaves the two equal and the album position
    // untouched. The clearing is in memory; nothing is saved here.
    if (std::strncmp(previous, session.settings.songListName, kSettingTextBytes) != 0) {
        std::memset(session.settings.currentAlbum, 0, sizeof session.settings.currentAlbum);
    }
}

ListOutcome EditEntries(Session& session, EntryEdit edit, std::span<const unsigned> entries,
                        unsigned* badEntry) {
    const std::uint32_t count = session.lists.count.load();
    // A pass of its own, so that a bad number leaves the list whole: with 5 songs and entries 3
    // and 0, song 3 passes, 0 is reported and neither is edited. The test against the list's size
    // guards the indexing below should the count ever exceed it.
    for (const unsigned entry : entries) {
        if (entry < 1 || entry > count || entry > session.lists.list.size()) {
            if (badEntry != nullptr) {
                *badEntry = entry;
            }
            return ListOutcome::NoSuchEntry;
        }
    }
    for (const unsigned entry : entries) {
        SongRecord& record = session.lists.list[entry - 1];
        if (edit == EntryEdit::Reset) {
            record.state = SongState::Waiting;
            record.number = 0;
        } else {
            // The transfer number stays as it was; only a reset clears it.
            record.state = SongState::Excluded;
        }
    }
    return SaveSongList(session.folder.Files(), session.lists, session.settings.songListName) == 1
               ? ListOutcome::Done
               : ListOutcome::NotSaved;
}

ListOutcome ResetAll(Session& session) {
    // The list is saved first: if that fails, the album position is still there.
    if (ResetAllSongs(session.folder.Files(), session.lists, session.settings.songListName) != 1) {
        return ListOutcome::NotSaved;
    }
    std::memset(session.settings.currentAlbum, 0, sizeof session.settings.currentAlbum);
    SaveSettings(session.folder.Files(), session.settings);
    return ListOutcome::Done;
}

std::vector<unsigned> SongRowValues(const Session& session) {
    const SongLists& lists = session.lists;
    std::vector<unsigned> values;
    const std::uint32_t count = lists.count.load();
    values.reserve(count);
    // Stops at the first unused record even when the count is higher, so the values run without
    // gaps: three songs give 2, 3 and 4.
    for (std::uint32_t i = 0; i < count && i < lists.list.size() && IsUsed(lists.list[i]); ++i) {
        values.push_back(i + kFirstSongRowValue);
    }
    return values;
}

// Sorts positions by their row texts, then lays the values out in that order. Song values 5, 3, 4
// with texts c, a, b give the positions 1, 2, 0 and so the values 3, 4, 5.
void SortSongRowValues(const Session& session, std::vector<unsigned>& values) {
    const SongLists& lists = session.lists;
    // The header sorts before every row; only the song rows need their texts, made once each
    // rather than once per comparison.
    const auto songs = std::stable_partition(values.begin(), values.end(),
                                             [](unsigned v) { return v < kFirstSongRowValue; });
    const auto count = static_cast<std::size_t>(values.end() - songs);
    std::vector<std::string> texts(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned value = songs[static_cast<std::ptrdiff_t>(i)];
        // A value past the end of the list keeps an empty text, which puts it ahead of the rows
        // that have one.
        if (value - kFirstSongRowValue < lists.list.size()) {
            char row[kSongRowBytes];
            texts[i].assign(row, FormatSongRow(lists.list[value - kFirstSongRowValue], value - 1,
                                               row, session.codePage));
        }
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&texts](std::size_t a, std::size_t b) {
        return CompareText(texts[a].c_str(), texts[b].c_str()) < 0;
    });
    // A separate vector, since writing into `songs` directly would overwrite values still to be
    // read.
    std::vector<unsigned> sorted(count);
    for (std::size_t i = 0; i < count; ++i) {
        sorted[i] = songs[static_cast<std::ptrdiff_t>(order[i])];
    }
    std::copy(sorted.begin(), sorted.end(), songs);
}

}  // namespace tunvale::app
