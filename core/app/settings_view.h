// The settings of a session as the front ends read and change them: each field by a key, its
// type told by the key's kind (a text or a number). A new field of korvex.ini is one more
// key here and one more line in the table of settings_view.cpp.
#pragma once

#include <cstddef>

#include "app/session.h"

namespace tunvale::app {

enum class TextSetting {
    MusicFolder,         // the folder the list was made from
    Extension,           // song extension, no dot, lower case
    LastChosenFolder,    // last folder the chooser gave
    SongListName,        // the song list file in the folder
    TransferFolderName,  // kept as read, never used
    CurrentAlbum,        // the album an album run stands in
    MoreExtensions,      // further song extensions, separated by blanks
    PlayerFormats,       // the formats the stick's player plays; empty: every format
};

enum class NumberSetting {
    CapacityItem,   // default capacity item, -1 no choice
    PlayAtStart,    // non-zero: play one random song at start-up
    AlbumMode,      // exactly 1: album transfer
    RescanAtStart,  // exactly 1: rescan the music folder at start-up
    Mp3Quality,     // VBR quality of the MP3 encoder, 0 (best) to 9
    WithCover,      // non-zero: an encoded song carries its front cover
    FreshSongs,     // exactly 1: a run first takes the earlier runs' songs off
    WritePlaylist,  // exactly 1: a run writes qMp3/tunvale.m3u8
};

// The most bytes a text setting holds; a longer text is cut.
inline constexpr std::size_t kSettingTextMostBytes = 259;

// The field's text (bytes in the system code page, NUL-terminated).
const char* GetText(const Session& session, TextSetting key);
int GetNumber(const Session& session, NumberSetting key);

// Changes the field in memory, cut to kSettingTextMostBytes; SaveSessionSettings writes it.
void SetText(Session& session, TextSetting key, const char* text);
void SetNumber(Session& session, NumberSetting key, int value);

// A list of extensions as the user typed it ("m4a, FLAC ogg"), kept as the scan and the run
// read it: lower case, one blank between, without repeats.
void SetExtensionList(Session& session, TextSetting key, const char* typed);

// Writes the settings into korvex.ini; false when they could not be written as they are.
bool SaveSessionSettings(Session& session);

// The names the settings give the working folder's files.
const char* SettingsFileName();     // korvex.ini
const char* DefaultSongListName();  // the song list a new one is named by default
const char* TransferFolderName();   // qMp3

}  // namespace tunvale::app
