// The one row format of every song list view (the list window, the add confirmation, the
// command line).
#pragma once

#include <cstddef>

#include "store/song_list.h"

namespace tunvale {

inline constexpr const char* kSongRowHeader = "状態|伝送番号|ファイル容量|登録番号|ファイル名";
inline constexpr std::size_t kSongRowBytes = 1024;

// "  %d |  %04d  | %10d |  %04d  | %s " with the state, the transfer number, the size as a
// signed 32-bit number, the entry number (1-based position) and the display path. Returns
// the length written (at most kSongRowBytes - 1).
std::size_t FormatSongRow(const SongRecord& record, unsigned entryNumber,
                          char (&out)[kSongRowBytes]);

// Sorted-view order of two rows given by item value (0 and 1 are the header, v >= 2 is record
// v - 2 of ListImage with entry number v - 1): the header first, then CompareText of the rows.
int CompareSongRows(unsigned valueA, unsigned valueB);

}  // namespace tunvale
