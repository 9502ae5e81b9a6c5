// A collection of several formats: one list holds them all, a converting run hands the player
// MP3 only (each decodable, as long as its source, with its tags), and a plain run copies each
// song as it is. The songs are made with ffmpeg; what the stick holds is judged by ffprobe, not
// by Tunvale's own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/scans.h"
#include "app/session.h"
#include "app/transfer_run.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// A command that is not installed makes the shell return a nonzero status, so this is false unless
// both tools run.
bool HaveTools() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
           std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// Returns what the command writes to standard output, and an empty string when it cannot be
// started. The exit status is not passed on, so callers judge by the text; to see error messages
// they add 2>&1.
std::string Output(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return text;
}

// The output options strip the section lines and the key, leaving the bare number for atof. No
// output gives -1, which no real duration can match.
double ProbedSeconds(const std::string& file) {
    const std::string text = Output(
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file + "'");
    return text.empty() ? -1.0 : std::atof(text.c_str());
}

std::string ProbedTag(const std::string& file, const std::string& tag) {
    std::string text = Output("ffprobe -v error -show_entries format_tags=" + tag +
                              " -of default=nw=1:nk=1 '" + file + "'");
    // ffprobe ends the value with a newline, which would spoil an exact comparison.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The songs: name, ffmpeg's encoder options.
struct Song {
    const char* name;
    const char* codec;
};
constexpr Song kSongs[] = {
    {"a/one.mp3", "-c:a libmp3lame -q:a 4"},
    {"a/two.m4a", "-c:a aac -b:a 128k"},
    {"b/three.flac", "-c:a flac"},
    {"b/four.ogg", "-c:a libvorbis -q:a 3"},
    {"c/five.opus", "-c:a libopus -b:a 96k"},
};

class ConversionTest : public ::testing::Test {
  protected:
    // The songs are made once for every test; each copies them into its own folder.
    static void SetUpTestSuite() {
        if (!HaveTools()) {
            return;
        }
        char folder[] = "/tmp/tunvale-songs-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        songs_ = folder;
        // Each song is a second longer than the one before, from 2 s for one.mp3 to 6 s for
        // five.opus, so a copy paired with the wrong source shows up in its length.
        int seconds = 2;
        for (const Song& song : kSongs) {
            const std::string path = songs_ + "/" + song.name;
            fs::create_directories(fs::path(path).parent_path());
            // The title carries the song's relative name, such as "Title b/three.flac", so a
            // converted file can be traced to its source by its tags.
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=" +
                std::to_string(seconds++) + " -metadata title='Title " + song.name +
                "' -metadata artist='Artist' -metadata album='Album' -metadata track=3 " +
                "-metadata date=2024 -metadata genre=Pop " + song.codec + " '" + path + "'";
            if (std::system(command.c_str()) != 0) {
                songs_.clear();
                return;
            }
        }
    }
    static void TearDownTestSuite() {
        if (!songs_.empty()) {
            fs::remove_all(songs_);
        }
    }

    // work_ has already made its folder the working directory, so "stick" and "music" are created
    // inside it. Each test scans its own copy of the songs and may damage them without harm to the
    // next test.
    void SetUp() override {
        if (songs_.empty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and judge the songs";
        }
        fs::create_directories("stick/qMp3");
        fs::copy(songs_, "music", fs::copy_options::recursive);
        music_ = work_.path() + "/music";
        session_ = MakeSession(nullptr, kTestSeed, "stick");
        ASSERT_NE(session_, nullptr);
        app::Session& s = *session_;
        ASSERT_EQ(app::PrepareCreate(s, kDefaultSongListName), app::ScanSetup::Ready);
        ASSERT_EQ(app::ChooseScanFolder(s, music_.c_str()), app::ScanSetup::Ready);
        // The list mixes capitals and a blank after a comma on purpose; OneListHoldsEveryFormat
        // checks how it is stored.
        app::RunScanRequest(s, app::BeginScan(s, ScanMode::Create, "mp3,m4a,FLAC, ogg,opus"));
        ASSERT_EQ(app::EndCreate(s, /*takeIntoUse=*/true, /*saveSettings=*/true),
                  app::CreateOutcome::Created);
    }

    // Does a whole run, from start to saved result. Finish comes only after WaitFor has reported
    // the end.
    app::RunOutcome Fill(bool convert) {
        app::TransferRun run(*session_);
        run.Start({.capacityMb = 100, .album = false, .convert = convert});
        while (!run.WaitFor(std::chrono::milliseconds(20))) {
        }
        return run.Finish();
    }

    // qMp3's files, by name.
    static std::vector<std::string> OnStick() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("stick/qMp3")) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order; sorting makes names.front() the lowest number,
        // as the names are padded with zeros.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The source of the song copied under `name`, found through the list's numbers.
    std::string SourceOf(const std::string& name) {
        // atoi stops at the dot, so "0003.mp3" gives 3, the number the list keeps for that song.
        const int number = std::atoi(name.c_str());
        for (const SongRecord& record : session_->lists.list) {
            if (IsUsed(record) && record.number == number) {
                std::string path;
                for (const char* c = record.path; *c != '\0'; ++c) {
                    // Drops the first slash of a double one, turning "music//a/one.mp3" into
                    // "music/a/one.mp3", so that cutting off music_ and one slash leaves the
                    // song's name. An unknown number gives an empty string.
                    if (!(*c == '/' && c[1] == '/')) {
                        path += *c;
                    }
                }
                return path;
            }
        }
        return std::string();
    }

    static inline std::string songs_;
    // Declared before session_ and so destroyed after it: the folder is still there while the
    // session is taken down.
    WorkFolder work_;
    std::string music_;
    std::unique_ptr<app::Session> session_;
};

TEST_F(ConversionTest, OneListHoldsEveryFormat) {
    EXPECT_EQ(session_->lists.count.load(), std::size(kSongs));
    // The first format of the scan request becomes the extension; the others are kept in their
    // order, in small letters and separated by single blanks.
    EXPECT_STREQ(session_->settings.extension, "mp3");
    EXPECT_STREQ(session_->settings.moreExtensions, "m4a flac ogg opus");
    const std::string settings = WorkFolder::ReadFile("stick/korvex.ini");
    EXPECT_NE(settings.find("KAKUCYO2=m4a flac ogg opus"), std::string::npos) << settings;
}

TEST_F(ConversionTest, AConvertingRunPutsOnlyMp3OnTheStick) {
    ASSERT_EQ(Fill(/*convert=*/true), app::RunOutcome::Saved);
    const std::vector<std::string> names = OnStick();
    ASSERT_EQ(names.size(), std::size(kSongs));
    std::uint64_t bytes = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string file = "stick/qMp3/" + name;
        EXPECT_EQ(fs::path(name).extension(), ".mp3");
        bytes += fs::file_size(file);
        const std::string source = SourceOf(name);
        ASSERT_FALSE(source.empty());
        // An MP3 source must arrive byte for byte, so the checks for encoded files below do not
        // apply to it.
        if (fs::path(source).extension() == ".mp3") {
            EXPECT_EQ(WorkFolder::ReadFile(file), WorkFolder::ReadFile(source));  // never again
            continue;
        }
        // Decodes the whole file and throws the sound away; with only errors printed, empty output
        // means that every frame could be decoded.
        EXPECT_EQ(Output("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "");
        EXPECT_EQ(Output("ffprobe -v error -show_entries stream=codec_name -of "
                         "default=nw=1:nk=1 '" +
                         file + "'"),
                  "mp3\n");
        // Encoders may pad the sound a little, hence the tolerance; at 0.1 s it is still far below
        // the 1 s between any two songs.
        EXPECT_NEAR(ProbedSeconds(file), ProbedSeconds(source), 0.1);
        const std::string head = WorkFolder::ReadFile(file).substr(0, 5);
        // An ID3v2 tag of version 2.3.0 must open the file. The length 5 is given because the
        // string would otherwise end before its zero byte.
        EXPECT_EQ(head, std::string("ID3\x03\x00", 5));
        EXPECT_EQ(ProbedTag(file, "title"), "Title " + source.substr(music_.size() + 1));
        EXPECT_EQ(ProbedTag(file, "artist"), "Artist");
        EXPECT_EQ(ProbedTag(file, "genre"), "Pop");
    }
    // The run counts what it wrote; the list keeps each song's source size.
    EXPECT_EQ(static_cast<std::uint64_t>(session_->run.copiedBytes.load()), bytes);
    for (const SongRecord& record : session_->lists.list) {
        if (IsUsed(record)) {
            EXPECT_EQ(record.state, SongState::Transferred);
        }
    }
}

// With playerFormats left as the session has it and no convert option, the extension and every
// byte must match the source, whatever the format.
TEST_F(ConversionTest, APlainRunCopiesEachAsItIs) {
    ASSERT_EQ(Fill(/*convert=*/false), app::RunOutcome::Saved);
    const std::vector<std::string> names = OnStick();
    ASSERT_EQ(names.size(), std::size(kSongs));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string source = SourceOf(name);
        EXPECT_EQ(fs::path(name).extension(), fs::path(source).extension());
        EXPECT_EQ(WorkFolder::ReadFile("stick/qMp3/" + name), WorkFolder::ReadFile(source));
    }
}

TEST_F(ConversionTest, ThePlayersFormatsDecideWithoutTheRunOption) {
    // The player takes MP3 and M4A, so those two are copied as they are and the FLAC, Ogg and Opus
    // songs become MP3: one .m4a and 1 + 3 = 4 .mp3.
    SetText(session_->settings.playerFormats, "mp3 m4a");
    ASSERT_EQ(Fill(/*convert=*/false), app::RunOutcome::Saved);
    std::map<std::string, int> extensions;
    for (const std::string& name : OnStick()) {
        ++extensions[fs::path(name).extension().string()];
    }
    EXPECT_EQ(extensions, (std::map<std::string, int>{{".m4a", 1}, {".mp3", 4}}));
}

TEST_F(ConversionTest, ASongThatCannotBeDecodedIsNamedAndMarkedMissing) {
    // The FLAC cut to its first third: its header promises more than it holds.
    const std::string flac = music_ + "/b/three.flac";
    const std::string bytes = WorkFolder::ReadFile(flac);
    // SetUp has already scanned the whole file, so the song is in the list as Waiting and the
    // damage is met only during the run.
    work_.WriteFile("music/b/three.flac", bytes.substr(0, bytes.size() / 3));
    ASSERT_EQ(Fill(/*convert=*/true), app::RunOutcome::Saved);
    // One bad song does not stop the run: it still ends as Saved, with the other four on the
    // stick.
    EXPECT_EQ(OnStick().size(), std::size(kSongs) - 1);
    ASSERT_EQ(session_->run.notDecoded.size(), 1u);
    EXPECT_NE(session_->run.notDecoded[0].find("three.flac"), std::string::npos);
    EXPECT_NE(app::SummarizeRun(*session_).notDecoded.find("three.flac"), std::string::npos);
    for (const SongRecord& record : session_->lists.list) {
        if (IsUsed(record) && std::string(record.path).find("three.flac") != std::string::npos) {
            EXPECT_EQ(record.state, SongState::Missing);
        }
    }
    // Nothing half-encoded is left anywhere on the stick.
    for (const auto& entry : fs::recursive_directory_iterator("stick")) {
        // Searched under the whole stick, not just qMp3, as a partial copy could have been left in
        // another folder.
        EXPECT_EQ(entry.path().filename().string().find(kPartialCopyPrefix), std::string::npos);
    }
}

TEST_F(ConversionTest, ANumberIsTakenUnderAnyExtension) {
    // Songs of several formats share qMp3: 0001.flac keeps 0001.mp3 from being made beside it.
    work_.WriteFile("stick/qMp3/0001.flac", "someone else's");
    ASSERT_EQ(Fill(/*convert=*/true), app::RunOutcome::Saved);
    const std::vector<std::string> names = OnStick();
    EXPECT_EQ(names.front(), "0001.flac");
    // The foreign file and all five songs, six in total: the taken number is passed over and costs
    // no song its place.
    EXPECT_EQ(names.size(), std::size(kSongs) + 1);
    // The dot ends the number, so this counts files numbered 1 under any extension; the one found
    // is the foreign FLAC.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with("0001."); }),
              1);
}

}  // namespace
}  // namespace tunvale::testing
