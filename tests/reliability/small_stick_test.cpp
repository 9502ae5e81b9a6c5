// tunvale-cli on a real stick that is small: a size-limited tmpfs that fills up during a copy,
// during the song list save and during the settings save, or that refuses every write.
// Whatever happens, a final name in qMp3 holds a whole song, the song list is the old one or
// the new one (never a shortened one) and the user is told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stick.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListSaveFailed = "qPlayLst.dat: プレイリストを保存出来ませんでした。";

std::vector<std::uint16_t> NumbersInList(const std::string& bytes) {
    std::vector<std::uint16_t> numbers;
    for (const SongRecord& record : ImageOf(bytes)) {
        if (IsUsed(record) && record.state == SongState::Transferred) {
            numbers.push_back(record.number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

class SmallStick : public ::testing::Test {
  public:
    void SetUp() override {
        mount_ = std::make_unique<TmpfsMount>(box_.stick(), "4m");
        if (!mount_->mounted()) {
            GTEST_SKIP() << "no small stick: mounting a size-limited tmpfs on " << box_.stick()
                         << " is not permitted here (" << mount_->error()
                         << "); these cases need root and a kernel that allows mounts";
        }
    }

    void TearDown() override { mount_.reset(); }

    void Resize(const char* size) {
        ASSERT_TRUE(mount_->Remount(std::string("size=") + size)) << std::strerror(errno);
    }

    // `count` songs of `bytes` bytes each in the music folder and a song list naming them.
    void MakeSongs(int count, std::size_t bytes) {
        list_ = MakeSongsOnStick(box_, count, bytes, songs_);
    }

    std::string Stick(const std::string& name) const { return box_.stick() + "/" + name; }

    Sandbox box_;
    std::unique_ptr<TmpfsMount> mount_;
    std::map<std::string, std::string> songs_;  // stored path -> bytes
    std::string list_;                          // the song list as written before a run
};

TEST_F(SmallStick, FillingUpDuringACopyKeepsOnlyWholeSongsAndSavesTheList) {
    // 4 MB: the list takes about 1 MB, one song of 1.5 MB fits, the second one does not, and
    // what is left after the failed copy still holds the new list.
    MakeSongs(3, 1536 * 1024);
    WriteAll(Stick("qMp3/.tunvale-part-Ab3dE6gH9jKl"), SongBytes(200 * 1024, 99));

    const CliRun run = RunCli(box_.stick(), {"fill", "--capacity", "30"});

    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 曲伝送しました。"), std::string::npos) << run.out;
    EXPECT_EQ(ExpectStickWhole(box_.stick(), list_, songs_), 1);
    EXPECT_EQ(NamesIn(Stick("qMp3")).size(), 1u);
}

TEST_F(SmallStick, FillingUpDuringTheListSaveKeepsTheOldListAndSaysSo) {
    // 3 MB: two songs of 900 KB fit, the third does not, and then the space for the new list
    // (written beside the old one before it replaces it) is gone.
    Resize("3m");
    MakeSongs(4, 900 * 1024);

    CliRun run = RunCli(box_.stick(), {"fill", "--capacity", "30"});

    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("2 曲伝送しました。"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(kListSaveFailed), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(Stick("qPlayLst.dat")), list_);
    EXPECT_EQ(ExpectStickWhole(box_.stick(), list_, songs_), 0);
    const std::vector<std::string> unrecorded = NamesIn(Stick("qMp3"));
    EXPECT_EQ(unrecorded, (std::vector<std::string>{"0001.mp3", "0002.mp3"}));

    // With room again, the songs the old list still calls Waiting are copied again; the
    // numbers of the unrecorded copies are skipped.
    Resize("8m");
    run = RunCli(box_.stick(), {"fill", "--capacity", "30"});

    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("4 曲伝送しました。"), std::string::npos) << run.out;
    EXPECT_EQ(ExpectStickWhole(box_.stick(), list_, songs_), 4);
    EXPECT_EQ(NumbersInList(ReadAll(Stick("qPlayLst.dat"))),
              (std::vector<std::uint16_t>{3, 4, 5, 6}));
}

TEST_F(SmallStick, FillingUpDuringTheSettingsSaveKeepsTheOldSettingsFile) {
    // Room for two lists (the old one and the new one beside it), once the filler is gone.
    Resize("3m");
    MakeSongs(1, 1000);
    // A settings file far larger than a page, so its save runs into the full disk mid-way.
    std::string settings = "[Section1]\nPLAY=qPlayLst.dat\nMUSICDIR=/old\n";
    for (int i = 0; i < 2000; ++i) {
        settings += "; a note the user keeps in the file, line " + std::to_string(i) + "\n";
    }
    WriteAll(Stick("korvex.ini"), settings);
    ASSERT_GT(FillUp(Stick("filler")), 0u);
    const auto before = Snapshot(box_.stick());

    CliRun run = RunCli(box_.stick(), {"add", box_.music()});

    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(box_.stick()), before);

    // Room again: the same command saves both files, and the user's lines stay.
    fs::remove(Stick("filler"));
    run = RunCli(box_.stick(), {"add", box_.music()});

    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string saved = ReadAll(Stick("korvex.ini"));
    EXPECT_NE(saved.find("MUSICDIR=" + box_.music() + "\n"), std::string::npos);
    EXPECT_NE(saved.find("line 1999\n"), std::string::npos);
    EXPECT_EQ(ImageOf(ReadAll(Stick("qPlayLst.dat")))[1].size, 1000u);
}

// Every command that writes, on a stick that refuses the write: it says so, exits with 1, and
// the song list and the settings file stay byte for byte as they were. A command whose list
// would not change writes nothing, so nothing is refused: it says what it did.
TEST_F(SmallStick, EveryWriteRefusedLeavesTheFilesAndTellsTheUser) {
    enum Refusal { kListReadOnly, kFull, kStickReadOnly };
    const struct {
        std::vector<std::string> args;
        const char* message;
        const char* unchanged;  // said when the list would not change (every song waits)
    } commands[] = {
        {{"fill", "--capacity", "30"}, kListSaveFailed, "0 曲伝送しました。"},
        {{"reset", "--all"}, "全てを未伝送に出来ませんでした。", "全てを未伝送にしました。"},
        {{"reset", "1"}, "選択曲を未伝送に出来ませんでした。", "選択曲を未伝送にしました。"},
        {{"exclude", "1"}, "選択曲を除外出来ませんでした。", nullptr},
        {{"add", "MUSIC"}, "ﾌﾟﾚｲﾘｽﾄ追加失敗しました。", nullptr},
        {{"maintain"}, kListSaveFailed, nullptr},
    };
    const struct {
        const char* name;
        Refusal kind;
        void (*refuse)(SmallStick&);
    } sticks[] = {
        {"the song list is read-only", kListReadOnly,
         [](SmallStick& t) { ASSERT_EQ(::chmod(t.Stick("qPlayLst.dat").c_str(), 0444), 0); }},
        {"the stick is full", kFull,
         [](SmallStick& t) { ASSERT_GT(FillUp(t.Stick("filler")), 0u); }},
        {"the stick is read-only", kStickReadOnly,
         [](SmallStick& t) { ASSERT_TRUE(t.mount_->Remount("", true)); }},
    };
    MakeSongs(2, 300 * 1024);
    // One more song in the music folder, so that add and maintain have something to save.
    box_.Write("music/new.mp3", "new");
    songs_[Stored(box_.music() + "/new.mp3")] = "new";
    // As the program writes it, so that a save of the same values changes no byte (with no album
    // position, which a reset of every song that succeeds would clear).
    const std::string settings = "[Section1]\nROOTDIR=" + box_.music() +
                                 "\nKAKUCYO=mp3\nMUSICDIR=" + box_.music() +
                                 "\nPLAY=qPlayLst.dat\nSAKI=qMp3\nADIR=\nCOMBODEF=3\n"
                                 "STARTUP=0\nALBUM=0\nAUTOMNT=0\n";
    WriteAll(Stick("korvex.ini"), settings);

    for (const auto& stick : sticks) {
        SCOPED_TRACE(stick.name);
        stick.refuse(*this);
        for (const auto& command : commands) {
            std::vector<std::string> args = command.args;
            std::replace(args.begin(), args.end(), std::string("MUSIC"), box_.music());
            SCOPED_TRACE(args[0]);

            const CliRun run = RunCli(box_.stick(), args);

            // A fill copies nothing where the stick takes nothing; a full stick is a run that
            // found no room, a read-only one a failure. The resets find every song waiting.
            const bool fill = args[0] == "fill";
            const bool unchanged =
                command.unchanged != nullptr && (!fill || stick.kind != kListReadOnly);
            const bool fails = !unchanged || (fill && stick.kind == kStickReadOnly);
            const std::string said = fill && stick.kind == kStickReadOnly
                                         ? "qMp3 ﾌｫﾙﾀﾞに書き込めませんでした。"
                                         : (unchanged ? command.unchanged : command.message);
            ASSERT_FALSE(run.hung);
            EXPECT_EQ(run.status, fails ? 1 : 0) << run.out;
            EXPECT_NE((run.out + run.err).find(said), std::string::npos) << run.out << run.err;
            EXPECT_EQ(ReadAll(Stick("qPlayLst.dat")), list_);
            EXPECT_EQ(ReadAll(Stick("korvex.ini")), settings);
            EXPECT_EQ(ExpectStickWhole(box_.stick(), list_, songs_), 0);
        }
        // Back to a writable stick with an empty qMp3 for the next way of refusing.
        ASSERT_TRUE(mount_->Remount("", false));
        ASSERT_EQ(::chmod(Stick("qPlayLst.dat").c_str(), 0644), 0);
        fs::remove(Stick("filler"));
        fs::remove_all(Stick("qMp3"));
        fs::create_directory(Stick("qMp3"));
    }
}

}  // namespace
}  // namespace tunvale::testing
