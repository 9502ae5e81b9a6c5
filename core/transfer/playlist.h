// The stick's playlist qMp3/tunvale.m3u8: every song in qMp3 in number order, with its length
// and "artist - title" where its tags have them, so that a player that reads playlists shows
// titles, and one that does not ignores it.
#pragma once

#include <string>

#include "platform/held_folder.h"

namespace tunvale {

inline constexpr const char* kPlaylistName = "tunvale.m3u8";
// What a cut-off save of the playlist leaves beside it (see SaveWholeFile).
inline constexpr const char* kPlaylistSavePrefix = ".tunvale.m3u8.tunvale-";

// The playlist's text for the songs in qMp3 as they are now (UTF-8, "#EXTM3U" first).
std::string PlaylistText(HeldFolder& folder);

// Writes it as the song list is written (a temporary name, synced, renamed in); false when it
// could not be written. qMp3 is read without following links.
bool WritePlaylist(HeldFolder& folder);

}  // namespace tunvale
