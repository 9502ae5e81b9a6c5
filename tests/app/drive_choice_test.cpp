/*
 * Checks how the last chosen folder or drive is remembered between starts: where it is stored,
 * which paths are refused, and when a remembered one can be used again. The first test turns
 * XDG_CONFIG_HOME and HOME towards a temporary folder, then saves and loads through the real file.
 * The second passes a mount table written by hand, so no real drive is needed. Environment changes
 * are undone in reverse order as their scopes end.
 */
#include "app/drive_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/work_folder.h"

namespace tunvale::app {
namespace {

using tunvale::testing::WorkFolder;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object. A null value
    // unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied before the change below, which may invalidate the pointer getenv returned.
            old_ = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    // Empty when the variable was not set, so the destructor unsets it again instead of leaving an
    // empty value.
    std::optional<std::string> old_;
};

TEST(DriveChoice, KeptInTheUsersConfigurationNotInTheWorkingFolder) {
    WorkFolder work;
    ::mkdir("home", 0700);
    const std::string home = work.path() + "/home";
    ScopedEnv homeEnv("HOME", home.c_str());
    {
        ScopedEnv config("XDG_CONFIG_HOME", (work.path() + "/config").c_str());
        EXPECT_EQ(ChoiceFilePath(), work.path() + "/config/tunvale/last-folder");
        EXPECT_FALSE(LoadLastChoice());
        ASSERT_TRUE(SaveLastChoice({DriveChoice::Kind::kDrive, "/media/me/MUSIC STICK"}));
        const std::optional<DriveChoice> loaded = LoadLastChoice();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->kind, DriveChoice::Kind::kDrive);
        EXPECT_EQ(loaded->path, "/media/me/MUSIC STICK");
        // The file holds the choice as one line, kind=path, which a path with a newline would
        // break.
        EXPECT_FALSE(SaveLastChoice({DriveChoice::Kind::kFolder, "/a\nb"}));
        EXPECT_FALSE(SaveLastChoice({DriveChoice::Kind::kFolder, "relative"}));
        EXPECT_EQ(LoadLastChoice()->path, "/media/me/MUSIC STICK") << "a refused save keeps it";
    }
    // Unset, empty and relative values all fall back to .config beneath HOME. The cast gives the
    // list's elements one type, which a bare nullptr would prevent.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(ChoiceFilePath(), home + "/.config/tunvale/last-folder");
        ASSERT_TRUE(SaveLastChoice({DriveChoice::Kind::kFolder, "/srv/music"}));
        EXPECT_EQ(LoadLastChoice()->kind, DriveChoice::Kind::kFolder);
    }
    // Three saves leave a single line: each replaces the choice before it.
    EXPECT_EQ(WorkFolder::ReadFile(home + "/.config/tunvale/last-folder"), "folder=/srv/music\n");
    // The loop's last ScopedEnv has put the outer value back, so the variable is unset again. With
    // HOME gone too, there is nowhere to save.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_FALSE(SaveLastChoice({DriveChoice::Kind::kFolder, "/srv/music"}));
}

TEST(DriveChoice, ADriveCountsOnlyWhenMountedAgain) {
    WorkFolder work;
    ::mkdir("stick", 0700);
    ::mkdir("left-behind", 0700);
    const std::string stick = work.path() + "/stick";
    const std::string leftBehind = work.path() + "/left-behind";
    // The left-behind folder lies beneath the mounted "/", yet has no entry of its own; a drive
    // needs its exact path in the table.
    work.WriteFile("mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + stick +
                                    " rw - vfat /dev/sdb1 rw\n");
    const struct {
        DriveChoice choice;
        bool available;
    } cases[] = {
        {{DriveChoice::Kind::kDrive, stick}, true},
        {{DriveChoice::Kind::kDrive, leftBehind}, false},  // an empty mount folder left behind
        {{DriveChoice::Kind::kDrive, work.path() + "/gone"}, false},
        {{DriveChoice::Kind::kFolder, leftBehind}, true},
        {{DriveChoice::Kind::kFolder, work.path() + "/gone"}, false},
        {{DriveChoice::Kind::kFolder, work.path() + "/mountinfo"}, false},  // not a folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAvailable(c.choice, "mountinfo"), c.available) << c.choice.path;
    }
}

}  // namespace
}  // namespace tunvale::app
