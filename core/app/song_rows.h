// The rows of every song list view (the list window, the add confirmation, the command line),
// made from the session's lists: what a view shows of a song, and the summary line under it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"

namespace tunvale::app {

// The most songs a song list holds.
inline constexpr std::size_t kMostSongs = 50000;

// A song's state as the views colour it; Other for a value the file holds but no state has.
enum class SongRowState { Waiting, Transferred, Missing, PathTooLong, Excluded, Other };

struct SongRow {
    unsigned entry = 0;  // the entry number (1 = the first song)
    SongRowState state = SongRowState::Other;
    // "  %d |  %04d  | %10d |  %04d  | %s " with the state, the transfer number, the size,
    // the entry number and the display path; bytes in the system code page, never translated
    // (the sorted view compares the rows as formatted).
    std::string text;
    std::string path;  // the stored path
};

// The header row of every view, untranslated: the views show it through the session's speech.
const char* SongRowHeader();

// The song of the loaded list an item value stands for (see kFirstSongRowValue); nothing for
// the header and for a value past the list.
std::optional<SongRow> ListSongRow(const Session& session, unsigned value);

// True when the item value stands for a song of the loaded list (not the header).
bool IsListSong(const Session& session, unsigned value);

// The songs the last add or create scan found, in their order.
std::vector<SongRow> ScannedSongRows(const Session& session);

// How much of the loaded list still waits.
struct ListSummary {
    unsigned count = 0;    // the songs of the list
    unsigned waiting = 0;  // the Waiting ones among them
    unsigned percent = 0;  // their share in whole percent, truncated (0 for no songs)
    // "Empty!" when nothing waits, otherwise "残 %d / %d件中 (消化率%d%%)" (UTF-8).
    std::string text;
};
ListSummary SummarizeList(const Session& session);

}  // namespace tunvale::app
