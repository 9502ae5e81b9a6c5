// The front ends change the settings only by key: each key must reach its own field, and a
// text must be cut as the settings file's fields always are.
#include "app/settings_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/settings.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using app::NumberSetting;
using app::TextSetting;
using tunvale::testing::WorkFolder;

// Ties a key to its field through a member pointer, so one loop can check them all. The pointer's
// type includes the array size, so only texts of kSettingTextBytes fit.
struct TextCase {
    TextSetting key;
    char (Settings::*field)[kSettingTextBytes];
};

struct NumberCase {
    NumberSetting key;
    int Settings::*field;
};

// The test walks only these rows, so a new key needs a row of its own to be checked.
constexpr TextCase kTextCases[] = {
    {TextSetting::MusicFolder, &Settings::musicFolder},
    {TextSetting::Extension, &Settings::extension},
    {TextSetting::LastChosenFolder, &Settings::lastChosenFolder},
    {TextSetting::SongListName, &Settings::songListName},
    {TextSetting::TransferFolderName, &Settings::transferFolderName},
    {TextSetting::CurrentAlbum, &Settings::currentAlbum},
    {TextSetting::MoreExtensions, &Settings::moreExtensions},
    {TextSetting::PlayerFormats, &Settings::playerFormats},
};

constexpr NumberCase kNumberCases[] = {
    {NumberSetting::CapacityItem, &Settings::capacityItem},
    {NumberSetting::PlayAtStart, &Settings::playAtStart},
    {NumberSetting::AlbumMode, &Settings::albumMode},
    {NumberSetting::RescanAtStart, &Settings::rescanAtStart},
    {NumberSetting::Mp3Quality, &Settings::mp3Quality},
    {NumberSetting::WithCover, &Settings::withCover},
    {NumberSetting::FreshSongs, &Settings::freshSongs},
    {NumberSetting::WritePlaylist, &Settings::writePlaylist},
};

TEST(SettingsView, EachKeyReachesItsOwnFieldAndNoOther) {
    WorkFolder work;
    auto session = testing::MakeSession();
    ASSERT_NE(session, nullptr);
    for (const TextCase& c : kTextCases) {
        // The session is reused and the changes pile up, so the starting point is copied anew for
        // each key.
        const Settings before = session->settings;
        app::SetText(*session, c.key, "changed");
        // The field is read directly as well as by key: if setter and getter shared the same wrong
        // field, GetText alone would still agree.
        EXPECT_STREQ(session->settings.*c.field, "changed");
        EXPECT_STREQ(app::GetText(*session, c.key), "changed");
        // Every other byte of the record is as it was.
        Settings expected = before;
        // Uses the settings' own SetText on the copy, so the bytes behind the new text must match
        // as well.
        SetText(expected.*c.field, "changed");
        EXPECT_EQ(std::memcmp(&expected, &session->settings, sizeof expected), 0);
    }
    for (const NumberCase& c : kNumberCases) {
        const Settings before = session->settings;
        app::SetNumber(*session, c.key, 7);
        // The 7 must come back unchanged for each key, so SetNumber may not clamp it, even for
        // settings that look like switches.
        EXPECT_EQ(session->settings.*c.field, 7);
        EXPECT_EQ(app::GetNumber(*session, c.key), 7);
        Settings expected = before;
        expected.*c.field = 7;
        EXPECT_EQ(std::memcmp(&expected, &session->settings, sizeof expected), 0);
    }
}

TEST(SettingsView, TextIsCutTo259Bytes) {
    WorkFolder work;
    auto session = testing::MakeSession();
    ASSERT_NE(session, nullptr);
    // 400 bytes is well over the limit, and single-byte letters keep the cut from falling inside a
    // character.
    const std::string longText(400, 'a');
    app::SetText(*session, TextSetting::MusicFolder, longText.c_str());
    // Building a string from the result stops at the terminator, so this also shows that the cut
    // text is still terminated.
    EXPECT_EQ(std::string(app::GetText(*session, TextSetting::MusicFolder)),
              longText.substr(0, app::kSettingTextMostBytes));
}

TEST(SettingsView, ExtensionListIsKeptAsTheScanReadsIt) {
    WorkFolder work;
    auto session = testing::MakeSession();
    ASSERT_NE(session, nullptr);
    // Letters are lowered, commas and runs of spaces become one space, and the second m4a is
    // dropped while the first keeps its place.
    app::SetExtensionList(*session, TextSetting::PlayerFormats, "M4A, flac  ogg,m4a");
    EXPECT_STREQ(session->settings.playerFormats, "m4a flac ogg");
}

}  // namespace
}  // namespace tunvale
