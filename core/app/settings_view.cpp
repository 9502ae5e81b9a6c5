/*
 * Gives access to the settings by key: an enumerator indexes a table of member pointers, and the
 * pointer picks the field out of the session's settings. Reads and writes share the same tables,
 * so a key cannot read one field and change another. Compile-time checks tie the tables to the
 * enumerations. Setters change memory, and SaveSessionSettings writes the result.
 */
#include "app/settings_view.h"

#include <iterator>

#include "scan/extension.h"
#include "settings/settings.h"

namespace tunvale::app {

// The header repeats the size as a plain number; this keeps it equal to the field size less its
// closing NUL.
static_assert(kSettingTextMostBytes == kSettingTextBytes - 1);

namespace {

using TextField = char (Settings::*)[kSettingTextBytes];
using NumberField = int Settings::*;

template <typename Key, typename Field>
struct Entry {
    Key key;
    Field field;
};

// One line per field; a key's line stands at the key's own position (checked below).
constexpr Entry<TextSetting, TextField> kTextFields[] = {
    {TextSetting::MusicFolder, &Settings::musicFolder},
    {TextSetting::Extension, &Settings::extension},
    {TextSetting::LastChosenFolder, &Settings::lastChosenFolder},
    {TextSetting::SongListName, &Settings::songListName},
    {TextSetting::TransferFolderName, &Settings::transferFolderName},
    {TextSetting::CurrentAlbum, &Settings::currentAlbum},
    {TextSetting::MoreExtensions, &Settings::moreExtensions},
    {TextSetting::PlayerFormats, &Settings::playerFormats},
};
constexpr Entry<NumberSetting, NumberField> kNumberFields[] = {
    {NumberSetting::CapacityItem, &Settings::capacityItem},
    {NumberSetting::PlayAtStart, &Settings::playAtStart},
    {NumberSetting::AlbumMode, &Settings::albumMode},
    {NumberSetting::RescanAtStart, &Settings::rescanAtStart},
    {NumberSetting::Mp3Quality, &Settings::mp3Quality},
    {NumberSetting::WithCover, &Settings::withCover},
    {NumberSetting::FreshSongs, &Settings::freshSongs},
    {NumberSetting::WritePlaylist, &Settings::writePlaylist},
};

// Lookup uses the key as an index, so a misplaced line would silently reach another field. With
// the first two text lines swapped, index 0 would hold key 1 and the build would stop.
template <typename Table>
constexpr bool InKeyOrder(const Table& table) {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (static_cast<std::size_t>(table[i].key) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InKeyOrder(kTextFields));
static_assert(InKeyOrder(kNumberFields));
// The order check alone passes a table that lacks its last lines; the size settles that. It names
// the last key, so a key added after PlayerFormats must take its place here.
static_assert(std::size(kTextFields) == static_cast<std::size_t>(TextSetting::PlayerFormats) + 1);
static_assert(std::size(kNumberFields) ==
              static_cast<std::size_t>(NumberSetting::WritePlaylist) + 1);

// The index is not checked at run time: the key must be one of the enumerators.
TextField FieldOf(TextSetting key) {
    return kTextFields[static_cast<std::size_t>(key)].field;
}

NumberField FieldOf(NumberSetting key) {
    return kNumberFields[static_cast<std::size_t>(key)].field;
}

}  // namespace

// Points into the session's own settings, so a later change of the field shows through it.
const char* GetText(const Session& session, TextSetting key) {
    return session.settings.*FieldOf(key);
}

int GetNumber(const Session& session, NumberSetting key) {
    return session.settings.*FieldOf(key);
}

void SetText(Session& session, TextSetting key, const char* text) {
    // The namespace is needed: the function of the same name here hides the one that fills a text
    // field.
    tunvale::SetText(session.settings.*FieldOf(key), text);
}

void SetNumber(Session& session, NumberSetting key, int value) {
    session.settings.*FieldOf(key) = value;
}

void SetExtensionList(Session& session, TextSetting key, const char* typed) {
    SetText(session, key, JoinExtensions(SplitExtensions(typed, session.codePage)).c_str());
}

bool SaveSessionSettings(Session& session) {
    return SaveSettings(session.folder.Files(), session.settings) == SettingsSave::Saved;
}

const char* SettingsFileName() {
    return kSettingsFileName;
}

const char* DefaultSongListName() {
    return kDefaultSongListName;
}

const char* TransferFolderName() {
    return kTransferFolder;
}

}  // namespace tunvale::app
