// The settings record and its file korvex.ini in the working directory, section Section1.
//
// Read once at start-up; from then on the record in memory is the truth and SaveSettings
// writes all ten keys back, in this order: ROOTDIR KAKUCYO MUSICDIR PLAY SAKI ADIR COMBODEF
// STARTUP ALBUM AUTOMNT. Texts are bytes in the system code page, at most 259 bytes.
//
// Four keys came later, for collections of several formats: KAKUCYO2 PLAYERFMT MP3Q COVER;
// two more for a stick filled again and again: ROTATE PLAYLIST. Each is written only once it is set
// (the file has it, or its value is no longer the default), so a file without them stays byte for
// byte what it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/held_folder.h"

namespace tunvale {

inline constexpr std::size_t kSettingTextBytes = 260;
inline constexpr const char* kSettingsFileName = "korvex.ini";
inline constexpr const char* kSettingsSection = "Section1";
inline constexpr const char* kDefaultSongListName = "qPlayLst.dat";
inline constexpr const char* kTransferFolder = "qMp3";

// The settings of one working folder as the program uses them. Their keys in korvex.ini, noted
// beside each, are spelled in code only in the table that reads and writes the file.
struct Settings {
    char musicFolder[kSettingTextBytes];         // ROOTDIR: the folder the list was made from
    char extension[kSettingTextBytes];           // KAKUCYO: song extension, no dot, lower case
    char lastChosenFolder[kSettingTextBytes];    // MUSICDIR: last folder the chooser gave
    char songListName[kSettingTextBytes];        // PLAY: the song list file in the folder
    char transferFolderName[kSettingTextBytes];  // SAKI: kept as read, never used
    char currentAlbum[kSettingTextBytes];        // ADIR: the album an album run stands in
    int capacityItem;   // COMBODEF: default capacity item 0..6, -1 no choice
    int playAtStart;    // STARTUP: non-zero: play one random song at start-up
    int albumMode;      // ALBUM: exactly 1: album transfer
    int rescanAtStart;  // AUTOMNT: exactly 1: rescan the music folder at start-up
    // KAKUCYO2: further song extensions, lower case, separated by blanks ("m4a flac").
    char moreExtensions[kSettingTextBytes];
    // PLAYERFMT: the formats the stick's player plays, as extensions separated by blanks;
    // empty: every format is copied as it is. Any other format is encoded to MP3 on the way.
    char playerFormats[kSettingTextBytes];
    int mp3Quality;  // MP3Q: VBR quality of the MP3 encoder, 0 (best) to 9
    int withCover;   // COVER: non-zero: an encoded song carries its front cover
    // Two more for a stick that is filled again and again, written the same way.
    int freshSongs;     // ROTATE: exactly 1: a run first takes the earlier runs' songs off
    int writePlaylist;  // PLAYLIST: exactly 1: a run writes qMp3/tunvale.m3u8
};

inline constexpr int kDefaultMp3Quality = 2;

// The settings as LoadSettings gives them without a file.
Settings DefaultSettings();

// Settles what saves cut off by a pulled stick or a crash left beside korvex.ini and then
// beside the song list it names (see SettleInterruptedSaves). It may replace either file, so it
// runs only where this process may change the working folder, before LoadSettings.
void SettleLeftoverSaves(HeldFolder& folder);
// The settings korvex.ini of the working folder holds (defaults for what is missing); changes
// no file.
Settings LoadSettings(FileSystem& files);

enum class SettingsSave {
    Saved,
    FileKept,  // korvex.ini could not be read as settings, so it was left as it is
    NotSaved,  // the write failed; the previous file is whole
};
// Writes the ten keys into korvex.ini, keeping every other line; a file that LoadSettings
// could not read (no regular file, unreadable, over 16 MiB) is left as it is. Either way the
// values in memory stay the truth; callers that have nothing to tell may ignore the outcome.
SettingsSave SaveSettings(FileSystem& files, const Settings& settings);

// The settings by their names in korvex.ini, for a command line that shows and sets them.
enum class SettingKind {
    Folder,        // a folder of this computer; set by choosing it
    Fixed,         // kept as the list's creation or a run left it; not set by name
    Extensions,    // extensions separated by blanks
    CapacityItem,  // an item of the capacity box, -1 for none
    Flag,          // 0 or 1
    Quality,       // 0 (best) to 9
};
struct NamedSetting {
    const char* key;
    SettingKind kind;
    const char* meaning;  // marked for the catalog: shown through Speech::Tr()
};
// Every key, in the order korvex.ini holds them.
std::vector<NamedSetting> NamedSettings();
// The setting's value as korvex.ini writes it; nothing for an unknown key.
std::optional<std::string> SettingValue(const Settings& settings, std::string_view key);
// Stores `value` as the setting's value, as LoadSettings would read it from the file; false for
// an unknown key. Checking the value is the caller's (it knows the capacity items, the
// extensions' rules).
bool AssignSetting(Settings& settings, std::string_view key, const std::string& value);

// Copies `text` into a setting field, cut to 259 bytes.
void SetText(char (&field)[kSettingTextBytes], const char* text);

}  // namespace tunvale
