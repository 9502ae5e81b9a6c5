// Whole-list operations on one song list file, named by `listPath` (the songListName setting).
//
// Each one that changes the list zeroes its image, reads the file, changes records and
// writes the whole file back, reporting 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "store/song_list.h"

namespace tunvale {

// Loads lists.list from the file and sets lists.count to its leading count; on a read failure
// the image stays zero and the count keeps its value.
void CountSongs(FileSystem& files, SongLists& lists, const char* listPath);

// Writes lists.list unchanged; 1 saved, 0 failed.
int SaveSongList(FileSystem& files, SongLists& lists, const char* listPath);

// Every record not Excluded becomes Waiting, every transfer number 0; 1 done, 0 failed.
int ResetAllSongs(FileSystem& files, SongLists& lists, const char* listPath);

// Appends the records of lists.scan (up to its first empty path) as Waiting songs after the
// list's songs, up to kSongListLimit; 0 when the list cannot be read, is full, or cannot be
// written. `leftOut`, when given, receives the scanned songs that were not appended (all of
// them when the list is full or cannot be read).
int AppendScannedSongs(FileSystem& files, SongLists& lists, const char* listPath,
                       std::uint32_t* leftOut = nullptr);

// Rebuilds the list from lists.scan, keeping the record of every scanned path that lists.list
// already holds (the later one when it holds the path twice); writes it; 1 saved, 0 failed.
// Precondition: lists.list holds the current list (CountSongs) and lists.scan the new scan.
int MergeScannedSongs(FileSystem& files, SongLists& lists, const char* listPath);

// A song that start-up play may open: Waiting or Transferred (a transfer run's candidates
// are the Waiting songs alone).
inline bool IsPlayable(const SongRecord& record) {
    return record.state == SongState::Waiting || record.state == SongState::Transferred;
}

// Chooses one random Waiting or Transferred song whose file exists from pick.image, marks it
// there so it is not chosen again, and puts its path into pick.song (empty when none). The
// image is read from `listPath` on the first pick only.
void PickRandomSong(HeldFolder& folder, RandomPick& pick, const char* listPath);

// Byte-wise comparison of two NUL-terminated texts as unsigned bytes: -1, 0 or 1.
int CompareText(const char* a, const char* b);

}  // namespace tunvale
