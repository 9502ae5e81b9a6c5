#include "settings/settings.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "settings/ini_file.h"
#include "store/song_list.h"

namespace tunvale {

namespace {

// The file follows the working directory, so a relative name is all that is needed.
const char* SettingsPath() {
    return kSettingsFileName;
}

void ReadText(const IniFile& file, const char* key, const char* fallback,
              char (&field)[kSettingTextBytes]) {
    const std::optional<std::string> value = file.Get(kSettingsSection, key);
    SetText(field, value ? value->c_str() : fallback);
}

// Reads an integer as the profile functions do: optional blanks, an optional sign, decimal
// digits up to the first other character; no digits read as 0. Values beyond the int range
// stay at its ends.
int ParseProfileInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int ReadInt(const IniFile& file, const char* key, int fallback) {
    const std::optional<std::string> value = file.Get(kSettingsSection, key);
    return value ? ParseProfileInt(*value) : fallback;
}

// The song list is written under PLAY; only a plain name in the working directory is taken
// from the file, so that a prepared settings file cannot send that write anywhere else.
bool IsPlainFileName(const char* name) {
    if (std::strchr(name, '/') != nullptr) {
        return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void WriteInt(IniFile& file, const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%01d", value);
    file.Set(kSettingsSection, key, text);
}

constexpr std::size_t kMaxSettingsBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxSongListBytes = kSongListLimit * kSongRecordSize;

// Every save of the settings writes whole lines.
bool LooksLikeWholeSettings(const std::string& bytes) {
    return !bytes.empty() && bytes.back() == '\n' && bytes.find('\0') == std::string::npos;
}

// Every save of the song list writes at least the fixed size, in whole records.
bool LooksLikeWholeSongList(const std::string& bytes) {
    return bytes.size() >= kSongListBytes && bytes.size() % kSongRecordSize == 0 &&
           bytes.size() <= kMaxSongListBytes;
}

// The settings file can be used as it is when it reads whole and holds text: empty, or with a
// zero byte, it is what a rename cut off on FAT leaves. A missing final newline is no damage; a
// file edited by hand often lacks it.
bool SettingsIntact(FileSystem& files, const char* path) {
    std::string bytes;
    return files.ReadWholeFile(path, bytes, kMaxSettingsBytes) && !bytes.empty() &&
           bytes.find('\0') == std::string::npos;
}

// The song list can be used as it is when it reads whole and holds at least the fixed size,
// which every save writes; longer than the limit it is read as its first records.
bool SongListIntact(FileSystem& files, const char* path) {
    if (files.FileSize(path) > static_cast<long long>(kMaxSongListBytes)) {
        return true;
    }
    std::string bytes;
    return files.ReadWholeFile(path, bytes, kMaxSongListBytes) && bytes.size() >= kSongListBytes;
}

// PLAY as the settings file gives it, a plain name in the working directory or the default.
void ReadPlay(const IniFile& file, char (&field)[kSettingTextBytes]) {
    ReadText(file, "PLAY", kDefaultSongListName, field);
    if (!IsPlainFileName(field)) {
        SetText(field, kDefaultSongListName);
    }
}

}  // namespace

void SetText(char (&field)[kSettingTextBytes], const char* text) {
    const std::size_t length = text == nullptr ? 0 : strnlen(text, kSettingTextBytes - 1);
    // memmove: the text may be the field itself.
    if (length > 0) {
        std::memmove(field, text, length);
    }
    std::memset(field + length, 0, sizeof field - length);
}

void SettleLeftoverSaves(SettingsSession& session) {
    FileSystem& files = session.Files();
    SettleInterruptedSaves(files, session.Folder(), SettingsPath(),
                           {kMaxSettingsBytes, LooksLikeWholeSettings, SettingsIntact});
    char play[kSettingTextBytes];
    ReadPlay(IniFile::Load(files, SettingsPath()), play);
    SettleInterruptedSaves(files, session.Folder(), play,
                           {kMaxSongListBytes, LooksLikeWholeSongList, SongListIntact});
}

void LoadSettings(SettingsSession& session) {
    SettingsRecord& Settings = session.Settings;
    const IniFile file = IniFile::Load(session.Files(), SettingsPath());
    SetText(Settings.MUSICDIR, "");
    SetText(Settings.PLAY, "");
    SetText(Settings.SAKI, "");
    SetText(Settings.ADIR, "");
    SetText(Settings.ROOTDIR, "");

    ReadText(file, "ROOTDIR", "", Settings.ROOTDIR);
    ReadText(file, "KAKUCYO", "mp3", Settings.KAKUCYO);
    ReadText(file, "MUSICDIR", "", Settings.MUSICDIR);
    ReadPlay(file, Settings.PLAY);
    ReadText(file, "SAKI", kTransferFolder, Settings.SAKI);
    ReadText(file, "ADIR", "", Settings.ADIR);
    Settings.COMBODEF = ReadInt(file, "COMBODEF", 3);
    Settings.STARTUP = ReadInt(file, "STARTUP", 0);
    Settings.ALBUM = ReadInt(file, "ALBUM", 0);
    Settings.AUTOMNT = ReadInt(file, "AUTOMNT", 0);
    ReadText(file, "KAKUCYO2", "", Settings.KAKUCYO2);
    ReadText(file, "PLAYERFMT", "", Settings.PLAYERFMT);
    Settings.MP3Q = ReadInt(file, "MP3Q", kDefaultMp3Quality);
    Settings.COVER = ReadInt(file, "COVER", 1);
}

SettingsSave SaveSettings(SettingsSession& session) {
    const SettingsRecord& Settings = session.Settings;
    std::optional<IniFile> loaded = IniFile::LoadForUpdate(session.Files(), SettingsPath());
    if (!loaded) {
        // A file that could not be read is kept as it is; the values in memory stay the truth.
        return SettingsSave::FileKept;
    }
    IniFile& file = *loaded;
    file.Set(kSettingsSection, "ROOTDIR", Settings.ROOTDIR);
    file.Set(kSettingsSection, "KAKUCYO", Settings.KAKUCYO);
    file.Set(kSettingsSection, "MUSICDIR", Settings.MUSICDIR);
    file.Set(kSettingsSection, "PLAY", Settings.PLAY);
    file.Set(kSettingsSection, "SAKI", Settings.SAKI);
    file.Set(kSettingsSection, "ADIR", Settings.ADIR);
    WriteInt(file, "COMBODEF", Settings.COMBODEF);
    WriteInt(file, "STARTUP", Settings.STARTUP);
    WriteInt(file, "ALBUM", Settings.ALBUM);
    WriteInt(file, "AUTOMNT", Settings.AUTOMNT);
    // The later keys only once they are set: a file without them keeps its bytes.
    const SettingsRecord defaults = DefaultSettings();
    const auto isSet = [&file](const char* key, bool changed) {
        return changed || file.Get(kSettingsSection, key).has_value();
    };
    if (isSet("KAKUCYO2", Settings.KAKUCYO2[0] != '\0')) {
        file.Set(kSettingsSection, "KAKUCYO2", Settings.KAKUCYO2);
    }
    if (isSet("PLAYERFMT", Settings.PLAYERFMT[0] != '\0')) {
        file.Set(kSettingsSection, "PLAYERFMT", Settings.PLAYERFMT);
    }
    if (isSet("MP3Q", Settings.MP3Q != defaults.MP3Q)) {
        WriteInt(file, "MP3Q", Settings.MP3Q);
    }
    if (isSet("COVER", Settings.COVER != defaults.COVER)) {
        WriteInt(file, "COVER", Settings.COVER);
    }
    // A failed write leaves the previous file whole; the values in memory stay the truth.
    return file.Save(session.Files(), SettingsPath()) ? SettingsSave::Saved
                                                      : SettingsSave::NotSaved;
}

SettingsRecord DefaultSettings() {
    SettingsRecord settings{};
    SetText(settings.KAKUCYO, "mp3");
    SetText(settings.PLAY, kDefaultSongListName);
    SetText(settings.SAKI, kTransferFolder);
    settings.COMBODEF = 3;
    settings.MP3Q = kDefaultMp3Quality;
    settings.COVER = 1;
    return settings;
}

}  // namespace tunvale
