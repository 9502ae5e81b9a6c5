#include "settings/settings.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/language.h"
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

// The file's keys, in the order a save writes them. The later ones came with collections of
// several formats: each is written only once it is set (the file has it, or its value is no
// longer the default), so a file without them stays byte for byte what it was.
struct SettingsKey {
    NamedSetting named;
    char (Settings::*text)[kSettingTextBytes];
    int Settings::*number;
    bool later;
};

using Kind = SettingKind;
constexpr SettingsKey kKeys[] = {
    {{"ROOTDIR", Kind::Folder, TrMark("曲リストを作った音楽ﾌｫﾙﾀﾞ")},
     &Settings::musicFolder,
     nullptr,
     false},
    {{"KAKUCYO", Kind::Fixed, TrMark("曲の拡張子")}, &Settings::extension, nullptr, false},
    {{"MUSICDIR", Kind::Folder, TrMark("最後に選んだﾌｫﾙﾀﾞ")},
     &Settings::lastChosenFolder,
     nullptr,
     false},
    {{"PLAY", Kind::Fixed, TrMark("曲リストのファイル")}, &Settings::songListName, nullptr, false},
    {{"SAKI", Kind::Fixed, TrMark("(使われません)")},
     &Settings::transferFolderName,
     nullptr,
     false},
    {{"ADIR", Kind::Fixed, TrMark("アルバム転送で途中のアルバム")},
     &Settings::currentAlbum,
     nullptr,
     false},
    {{"COMBODEF", Kind::CapacityItem, TrMark("転送容量の項目 (-1: 指定なし)")},
     nullptr,
     &Settings::capacityItem,
     false},
    {{"STARTUP", Kind::Flag, TrMark("起動時に1曲再生する")},
     nullptr,
     &Settings::playAtStart,
     false},
    {{"ALBUM", Kind::Flag, TrMark("アルバム単位で転送する")}, nullptr, &Settings::albumMode, false},
    {{"AUTOMNT", Kind::Flag, TrMark("起動時に曲リストを更新する")},
     nullptr,
     &Settings::rescanAtStart,
     false},
    {{"KAKUCYO2", Kind::Extensions, TrMark("ほかの拡張子")},
     &Settings::moreExtensions,
     nullptr,
     true},
    {{"PLAYERFMT", Kind::Extensions, TrMark("プレーヤーが再生できる形式 (空: すべて)")},
     &Settings::playerFormats,
     nullptr,
     true},
    {{"MP3Q", Kind::Quality, TrMark("MP3 の品質 (0: 最高 - 9)")},
     nullptr,
     &Settings::mp3Quality,
     true},
    {{"COVER", Kind::Flag, TrMark("変換した曲にジャケット画像を付ける")},
     nullptr,
     &Settings::withCover,
     true},
    {{"ROTATE", Kind::Flag, TrMark("前回の曲を消してから転送する")},
     nullptr,
     &Settings::freshSongs,
     true},
    {{"PLAYLIST", Kind::Flag, TrMark("プレイリスト tunvale.m3u8 を書く")},
     nullptr,
     &Settings::writePlaylist,
     true},
};
constexpr const char* kSongListKey = "PLAY";

// The song list's name as the settings file gives it: only a plain name in the working
// directory is taken, so that a prepared settings file cannot send its writes anywhere else.
void ReadSongListName(const IniFile& file, char (&field)[kSettingTextBytes]) {
    ReadText(file, kSongListKey, kDefaultSongListName, field);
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

void SettleLeftoverSaves(HeldFolder& folder) {
    FileSystem& files = folder.Files();
    SettleInterruptedSaves(files, folder.Fd(), SettingsPath(),
                           {kMaxSettingsBytes, LooksLikeWholeSettings, SettingsIntact});
    char play[kSettingTextBytes];
    ReadSongListName(IniFile::Load(files, SettingsPath()), play);
    SettleInterruptedSaves(files, folder.Fd(), play,
                           {kMaxSongListBytes, LooksLikeWholeSongList, SongListIntact});
}

Settings LoadSettings(FileSystem& files) {
    const IniFile file = IniFile::Load(files, SettingsPath());
    const Settings defaults = DefaultSettings();
    Settings settings = defaults;
    for (const SettingsKey& key : kKeys) {
        if (key.text == nullptr) {
            settings.*key.number = ReadInt(file, key.named.key, defaults.*key.number);
        } else if (key.text == &Settings::songListName) {
            ReadSongListName(file, settings.*key.text);
        } else {
            ReadText(file, key.named.key, defaults.*key.text, settings.*key.text);
        }
    }
    return settings;
}

SettingsSave SaveSettings(FileSystem& files, const Settings& settings) {
    std::optional<IniFile> loaded = IniFile::LoadForUpdate(files, SettingsPath());
    if (!loaded) {
        // A file that could not be read is kept as it is; the values in memory stay the truth.
        return SettingsSave::FileKept;
    }
    IniFile& file = *loaded;
    const Settings defaults = DefaultSettings();
    for (const SettingsKey& key : kKeys) {
        const bool changed = key.text == nullptr
                                 ? settings.*key.number != defaults.*key.number
                                 : std::strcmp(settings.*key.text, defaults.*key.text) != 0;
        if (key.later && !changed && !file.Get(kSettingsSection, key.named.key).has_value()) {
            continue;
        }
        if (key.text == nullptr) {
            WriteInt(file, key.named.key, settings.*key.number);
        } else {
            file.Set(kSettingsSection, key.named.key, settings.*key.text);
        }
    }
    // A failed write leaves the previous file whole; the values in memory stay the truth.
    return file.Save(files, SettingsPath()) ? SettingsSave::Saved : SettingsSave::NotSaved;
}

std::vector<NamedSetting> NamedSettings() {
    std::vector<NamedSetting> named;
    for (const SettingsKey& key : kKeys) {
        named.push_back(key.named);
    }
    return named;
}

namespace {

const SettingsKey* FindKey(std::string_view name) {
    for (const SettingsKey& key : kKeys) {
        if (name == key.named.key) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> SettingValue(const Settings& settings, std::string_view name) {
    const SettingsKey* key = FindKey(name);
    if (key == nullptr) {
        return std::nullopt;
    }
    if (key->text != nullptr) {
        return std::string(settings.*key->text);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%01d", settings.*key->number);
    return std::string(text);
}

bool AssignSetting(Settings& settings, std::string_view name, const std::string& value) {
    const SettingsKey* key = FindKey(name);
    if (key == nullptr) {
        return false;
    }
    if (key->text == nullptr) {
        settings.*key->number = ParseProfileInt(value);
    } else if (key->text != &Settings::songListName || IsPlainFileName(value.c_str())) {
        SetText(settings.*key->text, value.c_str());
    }
    return true;
}

Settings DefaultSettings() {
    Settings settings{};
    SetText(settings.extension, "mp3");
    SetText(settings.songListName, kDefaultSongListName);
    SetText(settings.transferFolderName, kTransferFolder);
    settings.capacityItem = 3;
    settings.mp3Quality = kDefaultMp3Quality;
    settings.withCover = 1;
    return settings;
}

}  // namespace tunvale
