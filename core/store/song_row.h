// The one row format of every song list view (the list window, the add confirmation, the
// command line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/language.h"
#include "platform/text.h"
#include "store/song_list.h"

namespace tunvale {

// The header row of every view, shown through Speech::Tr(); the rows themselves are never
// translated (the sorted view compares the formatted rows).
inline constexpr const char* kSongRowHeader =
    TrMark("状態|伝送番号|ファイル容量|登録番号|ファイル名");
inline constexpr std::size_t kSongRowBytes = 1024;

// "  %d |  %04d  | %10d |  %04d  | %s " with the state, the transfer number, the size as a
// signed 32-bit number, the entry number (1-based position) and the display path. Returns
// the length written (at most kSongRowBytes - 1). The path is read in `page`.
std::size_t FormatSongRow(const SongRecord& record, unsigned entryNumber,
                          char (&out)[kSongRowBytes], CodePage page);

// Sorted-view order of two rows given by item value (0 and 1 are the header, v >= 2 is record
// v - 2 of `image` with entry number v - 1): the header first, then CompareText of the rows.
int CompareSongRows(const SongImage& image, unsigned valueA, unsigned valueB, CodePage page);

// How much of the list still waits: `count` (the song count), the Waiting songs among the
// leading records up to it, and their share in whole percent, truncated (0 for no songs).
struct WaitingShare {
    unsigned count = 0;
    unsigned waiting = 0;
    unsigned percent = 0;
};
WaitingShare CountWaiting(const SongImage& image, std::uint32_t count);

inline constexpr std::size_t kSummaryBytes = 80;

// The list views' summary line: "Empty!" when nothing waits, otherwise
// "残 %d / %d件中 (消化率%d%%)" with the waiting songs, the count and the share already used,
// as `speech` says it.
void FormatWaitingSummary(const Speech& speech, const WaitingShare& share,
                          char (&out)[kSummaryBytes]);

}  // namespace tunvale
