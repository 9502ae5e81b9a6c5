// Songs of every format the list may hold, made with the ffmpeg tool, encoded to MP3 in memory
// and judged by ffprobe and ffmpeg (not by our own reading of MP3s): an MP3 that decodes
// cleanly, with the source's length, ID3v2.3 tags and a front cover a player can show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/mp3_encode.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

bool HaveTools() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") ==
           0;
}

#define SKIP_WITHOUT_TOOLS()                                                              \
    if (!HaveTools()) {                                                                   \
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed; scripts/deps installs them"; \
    }

// What a command prints on stdout and stderr together.
std::string Output(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "(cannot run)";
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    pclose(pipe);
    return text;
}

bool Make(const std::string& ffmpegArguments) {
    return std::system(
               ("ffmpeg -nostdin -v error -y " + ffmpegArguments + " >>tools.log 2>&1").c_str()) ==
           0;
}

// ffprobe's "key=value" lines (tags as "TAG:key=value") for the entries asked.
std::map<std::string, std::string> Probe(const std::string& file, const std::string& entries,
                                         const std::string& select = "") {
    std::map<std::string, std::string> values;
    std::istringstream lines(Output("ffprobe -v error " + select + " -show_entries " + entries +
                                    " -of default=nw=1 " + file));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

double ProbedSeconds(const std::string& file) {
    const auto values = Probe(file, "format=duration");
    const auto found = values.find("duration");
    return found == values.end() ? -1 : std::atof(found->second.c_str());
}

struct Tags {
    std::string title, artist, album, track, date, genre;
};

std::string TagArguments(const Tags& tags) {
    return " -metadata title='" + tags.title + "' -metadata artist='" + tags.artist +
           "' -metadata album='" + tags.album + "' -metadata track='" + tags.track +
           "' -metadata date='" + tags.date + "' -metadata genre='" + tags.genre + "' ";
}

// Covers: a large PNG and JPEG of 1000×800, and a small baseline JPEG of 300×300.
void MakeCovers() {
    ASSERT_TRUE(Make("-f lavfi -i testsrc=size=1000x800 -frames:v 1 big.png"));
    ASSERT_TRUE(Make("-f lavfi -i testsrc=size=1000x800 -frames:v 1 big.jpg"));
    ASSERT_TRUE(Make("-f lavfi -i testsrc=size=300x300 -frames:v 1 small.jpg"));
}

// A song from a sine; `audio` holds the codec and channel arguments, `cover` a picture or none.
bool MakeSong(const std::string& file, const std::string& sine, const std::string& audio,
              const Tags& tags, const std::string& cover = "") {
    std::string arguments = "-f lavfi -i sine=" + sine;
    if (!cover.empty()) {
        const std::string codec = cover.ends_with(".png") ? "png" : "mjpeg";
        arguments +=
            " -i " + cover + " -map 0:a -map 1:v -c:v " + codec + " -disposition:v attached_pic";
    }
    return Make(arguments + " " + audio + TagArguments(tags) + file);
}

const Tags kPlainTags = {"Sine", "Test Band", "Tones", "3", "2021", "Rock"};

// Reads what ffprobe sees in the MP3 and checks it against the source.
void CheckMp3(const std::string& source, const std::string& mp3, const std::string& bytes,
              int channels, int rate) {
    const auto format = Probe(mp3, "format=format_name");
    EXPECT_EQ(format.count("format_name") ? format.at("format_name") : "", "mp3");
    EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + mp3 + " -f null -"), "")
        << "ffmpeg reports errors decoding the MP3";
    const double sourceSeconds = ProbedSeconds(source);
    ASSERT_GT(sourceSeconds, 1.0);
    EXPECT_NEAR(ProbedSeconds(mp3), sourceSeconds, 0.1);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("ID3\x03\x00", 5)) << "not ID3v2.3";
    const auto audio = Probe(mp3, "stream=codec_name,channels,sample_rate", "-select_streams a");
    EXPECT_EQ(audio.count("codec_name") ? audio.at("codec_name") : "", "mp3");
    EXPECT_EQ(audio.count("channels") ? audio.at("channels") : "", std::to_string(channels));
    EXPECT_EQ(audio.count("sample_rate") ? audio.at("sample_rate") : "", std::to_string(rate));
}

void CheckTags(const std::string& mp3, const Tags& tags) {
    const auto read = Probe(mp3, "format_tags=title,artist,album,track,date,genre");
    const std::pair<const char*, const std::string*> expected[] = {
        {"TAG:title", &tags.title}, {"TAG:artist", &tags.artist}, {"TAG:album", &tags.album},
        {"TAG:track", &tags.track}, {"TAG:date", &tags.date},     {"TAG:genre", &tags.genre},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(read.count(key) ? read.at(key) : "(none)", *value) << key;
    }
}

struct Picture {
    int width = 0;
    int height = 0;
};

void CheckCover(const std::string& mp3, Picture expected) {
    const auto picture =
        Probe(mp3,
              "stream=codec_name,profile,width,height:stream_tags=comment:stream_disposition="
              "attached_pic",
              "-select_streams v");
    if (expected.width == 0) {
        EXPECT_TRUE(picture.empty()) << "a picture where none belongs";
        return;
    }
    auto get = [&](const char* key) { return picture.count(key) ? picture.at(key) : "(none)"; };
    EXPECT_EQ(get("codec_name"), "mjpeg");
    EXPECT_EQ(get("profile"), "Baseline");  // SOF0: no progressive JPEG, which players refuse
    EXPECT_EQ(get("DISPOSITION:attached_pic"), "1");
    EXPECT_EQ(get("TAG:comment"), "Cover (front)");
    const int width = std::atoi(get("width").c_str());
    const int height = std::atoi(get("height").c_str());
    EXPECT_LE(width, 500);
    EXPECT_LE(height, 500);
    EXPECT_NEAR(width, expected.width, 1);
    EXPECT_NEAR(height, expected.height, 1);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

TEST(Mp3Encode, EverySourceFormatBecomesAWholeTaggedMp3) {
    SKIP_WITHOUT_TOOLS();
    WorkFolder work;
    MakeCovers();
    const Tags japanese = {"夜明けの歌", "山田 花子", "はじめてのアルバム", "7", "1999", "ポップ"};
    struct Case {
        const char* file;
        const char* sine;
        const char* audio;
        const Tags* tags;
        const char* cover;
        int channels;
        int rate;
        Picture picture;  // 0×0: none expected
    };
    const Case cases[] = {
        {"aac.m4a", "f=440:d=3.3", "-ac 2 -c:a aac", &japanese, "big.jpg", 2, 44100, {500, 400}},
        {"big_png.flac",
         "f=440:d=2.6",
         "-ac 2 -c:a flac",
         &kPlainTags,
         "big.png",
         2,
         44100,
         {500, 400}},
        {"small_jpeg.m4a",
         "f=330:d=2.2",
         "-ac 2 -c:a aac",
         &kPlainTags,
         "small.jpg",
         2,
         44100,
         {300, 300}},
        {"mono.flac", "f=550:d=3.1", "-c:a flac", &kPlainTags, "small.jpg", 1, 44100, {300, 300}},
        {"vorbis.ogg", "f=440:d=2.9", "-ac 2 -c:a libvorbis", &kPlainTags, "", 2, 44100, {}},
        {"rate48.ogg",
         "f=440:d=3.7:sample_rate=48000",
         "-ac 2 -c:a libvorbis",
         &kPlainTags,
         "",
         2,
         48000,
         {}},
        {"opus.opus", "f=440:d=2.4", "-ac 2 -c:a libopus", &kPlainTags, "", 2, 48000, {}},
        {"surround.flac",
         "f=440:d=3.5",
         "-af aformat=channel_layouts=5.1 -c:a flac",
         &kPlainTags,
         "",
         2,
         44100,
         {}},
        {"lame.mp3",
         "f=440:d=2.8",
         "-ac 2 -c:a libmp3lame -id3v2_version 4",
         &kPlainTags,
         "",
         2,
         44100,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(MakeSong(c.file, c.sine, c.audio, *c.tags, c.cover))
            << WorkFolder::ReadFile("tools.log");
        std::string bytes = "stale";
        ASSERT_EQ(EncodeToMp3(c.file, Mp3EncodeOptions{}, bytes), EncodeOutcome::Encoded);
        const std::string mp3 = std::string(c.file) + ".out.mp3";
        ASSERT_TRUE(WriteBytes(mp3, bytes));
        CheckMp3(c.file, mp3, bytes, c.channels, c.rate);
        CheckTags(mp3, *c.tags);
        CheckCover(mp3, c.picture);
    }
}

TEST(Mp3Encode, CoverOffWritesNoPicture) {
    SKIP_WITHOUT_TOOLS();
    WorkFolder work;
    MakeCovers();
    ASSERT_TRUE(MakeSong("song.flac", "d=2", "-ac 2 -c:a flac", kPlainTags, "big.png"));
    Mp3EncodeOptions options;
    options.cover = false;
    std::string bytes;
    ASSERT_EQ(EncodeToMp3("song.flac", options, bytes), EncodeOutcome::Encoded);
    ASSERT_TRUE(WriteBytes("song.mp3", bytes));
    CheckTags("song.mp3", kPlainTags);
    CheckCover("song.mp3", {});
    EXPECT_EQ(bytes.find("APIC"), std::string::npos);
}

// A FLAC cut off at `at` or at the next frame start after it, where it decodes without an error
// (frames start with the sync code FF F8 and ffmpeg confirms it); empty when none is found.
std::string CutAtFrame(const std::string& flac, std::size_t at) {
    for (std::size_t sync = flac.find("\xFF\xF8", at); sync != std::string::npos;
         sync = flac.find("\xFF\xF8", sync + 1)) {
        if (!WriteBytes("cut.flac", flac.substr(0, sync))) {
            return {};
        }
        if (Output("ffmpeg -nostdin -v error -i cut.flac -f null -").empty()) {
            return "cut.flac";
        }
    }
    return {};
}

// Nothing half-encoded comes out: each failure leaves the bytes empty. A decode error partway
// fails the song, and so does a file that ends cleanly between two frames well before the
// length its header gives: the player would get a song shorter than the list says.
TEST(Mp3Encode, BrokenSourcesFailWithNoBytes) {
    SKIP_WITHOUT_TOOLS();
    WorkFolder work;
    ASSERT_TRUE(MakeSong("whole.flac", "d=4", "-ac 2 -c:a flac", kPlainTags));
    const std::string flac = WorkFolder::ReadFile("whole.flac");
    ASSERT_GT(flac.size(), 1000u);
    work.WriteFile("notes.flac", "These are notes, not a song.\n");
    WriteBytes("head.flac", flac.substr(0, flac.size() * 3 / 10));
    ASSERT_FALSE(Output("ffmpeg -nostdin -v error -i head.flac -f null -").empty())
        << "the cut should fall inside a frame";
    const std::string cleanCut = CutAtFrame(flac, flac.size() * 3 / 10);
    ASSERT_EQ(cleanCut, "cut.flac") << "no frame start found to cut at";
    ASSERT_NEAR(ProbedSeconds(cleanCut), 4.0, 0.01) << "the header should still give 4 s";

    Mp3EncodeOptions small;
    small.maxBytes = 10'000;
    struct Case {
        const char* name;
        const char* file;
        Mp3EncodeOptions options;
        EncodeOutcome outcome;
    };
    const Case cases[] = {
        {"missing", "missing.flac", {}, EncodeOutcome::Unreadable},
        {"text", "notes.flac", {}, EncodeOutcome::Unreadable},
        {"cut inside a frame", "head.flac", {}, EncodeOutcome::Undecodable},
        {"cut between frames", "cut.flac", {}, EncodeOutcome::Undecodable},
        {"over the cap", "whole.flac", small, EncodeOutcome::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "stale";
        EXPECT_EQ(EncodeToMp3(c.file, c.options, bytes), c.outcome);
        EXPECT_TRUE(bytes.empty());
    }
}

// Songs are encoded one per core in one process: parallel encodes give the same bytes as one
// alone (under the thread sanitizer this also shows they share nothing).
TEST(Mp3Encode, ParallelEncodesGiveTheSameBytes) {
    SKIP_WITHOUT_TOOLS();
    WorkFolder work;
    MakeCovers();
    ASSERT_TRUE(MakeSong("song.m4a", "d=3", "-ac 2 -c:a aac", kPlainTags, "big.png"));
    std::string alone;
    ASSERT_EQ(EncodeToMp3("song.m4a", {}, alone), EncodeOutcome::Encoded);
    constexpr int kThreads = 4;
    std::vector<std::string> results(kThreads);
    std::vector<EncodeOutcome> outcomes(kThreads, EncodeOutcome::Failed);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { outcomes[i] = EncodeToMp3("song.m4a", {}, results[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(outcomes[i], EncodeOutcome::Encoded);
        EXPECT_TRUE(results[i] == alone) << "thread " << i;
    }
}

}  // namespace
}  // namespace tunvale
