// The song list of the working folder as the front ends show and edit it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/session.h"
#include "platform/language.h"

namespace tunvale::app {

// What every command that reads or saves the song list says when it cannot.
inline constexpr const char* kListUnreadableText = TrMark("プレイリストを読み込めませんでした。");
inline constexpr const char* kListNotSavedText = TrMark("プレイリストを保存出来ませんでした。");

enum class ListOutcome {
    Done,
    Unreadable,   // the song list cannot be read
    NoSuchEntry,  // an entry number names no song; nothing was changed
    NotSaved,     // changed in memory, but the file keeps its previous contents
};

// Loads the song list into lists.list and sets lists.count. When it cannot be read, lists.list is
// empty and lists.count keeps its value.
[[nodiscard]] ListOutcome LoadSongList(Session& session);

enum class EntryEdit {
    Reset,    // back to Waiting, no transfer number
    Exclude,  // never transferred
};

// Changes the songs with these entry numbers (1 = the first song) in the loaded list and saves
// it. Every number is checked before any song changes; `badEntry` receives the first wrong one.
[[nodiscard]] ListOutcome EditEntries(Session& session, EntryEdit edit,
                                      std::span<const unsigned> entries,
                                      unsigned* badEntry = nullptr);

// Every song but the excluded ones back to Waiting; the album position currentAlbum belongs to the
// old state and is cleared, and the settings are saved.
[[nodiscard]] ListOutcome ResetAll(Session& session);

// The song list files of the working folder, by name as the file system holds them, in
// listing order: a name ending in .dat, .Dat or .DAT, of exactly a song list's size.
std::vector<std::string> SongListFiles(Session& session);

// The random play's draw: one Waiting or Transferred song of the list in use whose file exists,
// never the same one twice in a session. Its stored path, or empty when none is left.
std::string PickSongToPlay(Session& session);

// The path the last draw gave, as stored (relative to the working folder, or absolute); empty
// when it gave none.
const std::string& PickedSong(const Session& session);

// Draws start afresh: the next one reads the song list again and may give any song.
void RestartPicks(Session& session);

// Takes the song list `name` into use (nullptr keeps songListName): loads it for the list views and
// for song play; a change of list clears the album position, which belonged to the old one.
void UseSongList(Session& session, const char* name);

// Rows of a song list view are named by item values: 0 and 1 are the header (of the list in
// order and of the sorted list), value v >= 2 is the song with entry number v - 1.
inline constexpr unsigned kFirstSongRowValue = 2;

// The item values of the loaded list's songs, in list order (no header).
std::vector<unsigned> SongRowValues(const Session& session);

// Puts item values into the sorted view's order: the header first, then the rows' texts
// compared byte by byte; equal rows keep their order.
void SortSongRowValues(const Session& session, std::vector<unsigned>& values);

}  // namespace tunvale::app
