// Songs read only from beneath the music folder: every way a name or a link could lead out of
// it is refused by the open itself, and the files built on it copy nothing else.
#include "platform/bounded_songs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/work_folder.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

class BoundedSongsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work_.WriteFile("music/a/one.mp3", "one");
        work_.WriteFile("music/a/two.MP3", "two");
        work_.WriteFile("music/a/three.ogg", "three");
        work_.WriteFile("secret/key.mp3", "secret");
        fs::create_symlink("one.mp3", "music/a/alias.mp3");
        fs::create_symlink(work_.path() + "/secret/key.mp3", "music/a/absolute.mp3");
        fs::create_symlink("../../secret/key.mp3", "music/a/up.mp3");
        fs::create_symlink("../../secret", "music/a/away");
        fs::create_symlink("/proc/self/root" + work_.path() + "/secret/key.mp3",
                           "music/a/magic.mp3");
        ASSERT_EQ(::mkfifo("music/a/pipe.mp3", 0600), 0);
        fs::create_directory("stick");
    }

    std::string Song(const std::string& relative) const { return music_ + "/" + relative; }

    WorkFolder work_;
    const std::string music_ = work_.path() + "/music";
};

TEST_F(BoundedSongsTest, OnlyTheChosenSongsBeneathTheFolderAreInside) {
    const SongFolderBound bound(music_ + "/", "MP3,flac");
    ASSERT_TRUE(bound.Opened());
    const struct {
        std::string path;
        SongBound expected;
    } cases[] = {
        {Song("a/one.mp3"), SongBound::kInside},
        {Song("a/two.MP3"), SongBound::kInside},           // extensions in any case
        {Song("a/alias.mp3"), SongBound::kInside},         // a link that stays inside
        {Song("a/three.ogg"), SongBound::kWrongType},      // not an extension chosen
        {Song("a/gone.mp3"), SongBound::kMissing},         // a song gone missing, as ever
        {Song("a/absolute.mp3"), SongBound::kReachesOut},  // a link out, by an absolute name
        {Song("a/up.mp3"), SongBound::kReachesOut},        // ... by ".."
        {Song("a/away/key.mp3"), SongBound::kReachesOut},  // a folder on the way leads out
        {Song("a/magic.mp3"), SongBound::kReachesOut},     // ... through /proc
        {Song("a/pipe.mp3"), SongBound::kReachesOut},      // no regular file
        {Song("../secret/key.mp3"), SongBound::kReachesOut},
        {work_.path() + "/secret/key.mp3", SongBound::kOutside},
        {work_.path() + "/musical/x.mp3", SongBound::kOutside},  // a name that only begins so
        {"music/a/one.mp3", SongBound::kOutside},                // relative: on the stick
        {"/proc/self/fd/0", SongBound::kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(bound.Judge(c.path.c_str()), c.expected);
        const OwnedFd song(bound.Open(c.path.c_str()));
        EXPECT_EQ(song.get() >= 0, c.expected == SongBound::kInside);
    }
}

TEST_F(BoundedSongsTest, TheBoundedFilesCopyOnlySongsOfTheFolderOntoTheStick) {
    const SongFolderBound bound(music_, "mp3");
    const OwnedFd stick(OpenFolder("stick"));
    const std::unique_ptr<FileSystem> stickFiles = MakeFolderFiles(stick.get());
    const std::unique_ptr<FileSystem> files = MakeBoundedSongFiles(*stickFiles, bound);

    EXPECT_TRUE(files->CopyNoOverwrite(Song("a/alias.mp3").c_str(), "0001.mp3"));
    EXPECT_EQ(WorkFolder::ReadFile("stick/0001.mp3"), "one");
    EXPECT_EQ(files->FileSize(Song("a/one.mp3").c_str()), 3);
    for (const std::string& from : {Song("a/up.mp3"), work_.path() + "/secret/key.mp3"}) {
        SCOPED_TRACE(from);
        EXPECT_FALSE(files->Exists(from.c_str()));
        EXPECT_EQ(files->FileSize(from.c_str()), -1);
        EXPECT_FALSE(files->CopyNoOverwrite(from.c_str(), "0002.mp3"));
    }
    // What a copy reads is never a file named from the stick's own folder.
    EXPECT_FALSE(files->CopyNoOverwrite("../secret/key.mp3", "0002.mp3"));
    EXPECT_FALSE(fs::exists("stick/0002.mp3"));

    // A reader that opens songs itself gets the name of a descriptor opened beneath the folder.
    OwnedFd hold;
    const std::string name = files->SongReadName(Song("a/one.mp3").c_str(), hold);
    ASSERT_GE(hold.get(), 0);
    EXPECT_EQ(name, "/proc/self/fd/" + std::to_string(hold.get()));
    EXPECT_EQ(WorkFolder::ReadFile(name), "one");
    OwnedFd none;
    EXPECT_EQ(files->SongReadName(Song("a/up.mp3").c_str(), none), "");
    EXPECT_EQ(files->SongReadName("korvex.ini", none), "");
}

}  // namespace
}  // namespace tunvale::testing
