// The settings record and its file korvex.ini in the working directory, section Section1.
//
// Read once at start-up; from then on the record in memory is the truth and SaveSettings
// writes all ten keys back, in this order: ROOTDIR KAKUCYO MUSICDIR PLAY SAKI ADIR COMBODEF
// STARTUP ALBUM AUTOMNT. Texts are bytes in the system code page, at most 259 bytes.
//
// Four keys came later, for collections of several formats: KAKUCYO2 PLAYERFMT MP3Q COVER.
// Each is written only once it is set (the file has it, or its value is no longer the
// default), so a file without them stays byte for byte what it was.
#pragma once

#include <cstddef>

#include "store/song_list.h"

namespace tunvale {

inline constexpr std::size_t kSettingTextBytes = 260;
inline constexpr const char* kSettingsFileName = "korvex.ini";
inline constexpr const char* kSettingsSection = "Section1";
inline constexpr const char* kDefaultSongListName = "qPlayLst.dat";
inline constexpr const char* kTransferFolder = "qMp3";

struct SettingsRecord {
    char ROOTDIR[kSettingTextBytes];   // music folder the song list was created from
    char KAKUCYO[kSettingTextBytes];   // song extension without its dot, lower case
    char MUSICDIR[kSettingTextBytes];  // folder last chosen in the folder chooser
    char PLAY[kSettingTextBytes];      // song list file name in the working directory
    char SAKI[kSettingTextBytes];      // name of the transfer folder (stored only)
    char ADIR[kSettingTextBytes];      // album at which album transfer stands
    int COMBODEF;                      // default capacity index 0..6, -1 no choice
    int STARTUP;                       // non-zero: play one random song at start-up
    int ALBUM;                         // exactly 1: album transfer
    int AUTOMNT;                       // exactly 1: rescan ROOTDIR at start-up
    // Further song extensions beside KAKUCYO, lower case, separated by blanks ("m4a flac").
    char KAKUCYO2[kSettingTextBytes];
    // The formats the stick's player plays, as extensions separated by blanks; empty: every
    // format is copied as it is. A song of any other format is encoded to MP3 on the way.
    char PLAYERFMT[kSettingTextBytes];
    int MP3Q;   // VBR quality of the MP3 encoder, 0 (best) to 9
    int COVER;  // non-zero: an encoded song carries its front cover
};

inline constexpr int kDefaultMp3Quality = 2;

// The settings as LoadSettings gives them without a file.
SettingsRecord DefaultSettings();

// The settings' part of a session: the record, which from the load on is the truth.
struct SettingsSession : ListSession {
    using ListSession::ListSession;

    SettingsRecord Settings = DefaultSettings();
};

// Settles what saves cut off by a pulled stick or a crash left beside korvex.ini and then
// beside the song list it names (see SettleInterruptedSaves). It may replace either file, so it
// runs only where this process may change the working folder, before LoadSettings.
void SettleLeftoverSaves(SettingsSession& session);
// Reads korvex.ini of the working folder into Settings (defaults for what is missing);
// changes no file.
void LoadSettings(SettingsSession& session);

enum class SettingsSave {
    Saved,
    FileKept,  // korvex.ini could not be read as settings, so it was left as it is
    NotSaved,  // the write failed; the previous file is whole
};
// Writes the ten keys into korvex.ini, keeping every other line; a file that LoadSettings
// could not read (no regular file, unreadable, over 16 MiB) is left as it is. Either way the
// values in memory stay the truth; callers that have nothing to tell may ignore the outcome.
SettingsSave SaveSettings(SettingsSession& session);

// Copies `text` into a setting field, cut to 259 bytes.
void SetText(char (&field)[kSettingTextBytes], const char* text);

}  // namespace tunvale
