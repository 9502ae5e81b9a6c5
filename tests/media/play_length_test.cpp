// Play length of every format the song list holds, on files made by the encoders people use,
// against what ffprobe says; broken files and FIFOs named like songs.
#include "media/play_length.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "media/mp3_length.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

bool HasTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunCommand(const std::string& command) {
    return std::system(
               ("timeout 60 sh -c \"" + command + "\" </dev/null >>encode.log 2>&1").c_str()) == 0;
}

// The container's length in seconds as ffprobe gives it; negative when it gives none.
double ProbedSeconds(const std::string& path) {
    const std::string command =
        "ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 '" +
        path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) {
        seconds = -1;
    }
    ::pclose(pipe);
    return seconds;
}

// The songs: 3.7 seconds of a tone, encoded by ffmpeg and by each format's own encoder, some
// written through a pipe so that the encoder cannot go back to fill in its header (no movie
// duration in a fragmented M4A, no sample count in a FLAC stream).
struct Song {
    const char* file;
    const char* command;
    // ffprobe finds no length in the file itself: the source's is the reference.
    bool probeSource = false;
};
constexpr Song kSongs[] = {
    {"aac.m4a", "ffmpeg -v error -i source.wav -c:a aac -b:a 96k aac.m4a"},
    {"fragmented.m4a",
     "ffmpeg -v error -i source.wav -c:a aac -movflags frag_keyframe+empty_moov "
     "-f mp4 - > fragmented.m4a"},
    {"ffmpeg.flac", "ffmpeg -v error -i source.wav -c:a flac ffmpeg.flac"},
    {"tool.flac", "flac --silent -o tool.flac source.wav"},
    {"streamed.flac", "ffmpeg -v error -i source.wav -c:a flac -f flac - > streamed.flac", true},
    {"vorbis.ogg", "ffmpeg -v error -i source.wav -c:a libvorbis vorbis.ogg"},
    {"tool.ogg", "oggenc --quiet -o tool.ogg source.wav"},
    {"opus.opus", "ffmpeg -v error -i source.wav -c:a libopus opus.opus"},
    {"tool.opus", "opusenc --quiet source.wav tool.opus"},
    {"streamed.opus", "ffmpeg -v error -i source.wav -c:a libopus -f opus - > streamed.opus"},
    {"lame.mp3", "ffmpeg -v error -i source.wav -c:a libmp3lame -b:a 128k lame.mp3"},
    {"LOUD.MP3", "cp lame.mp3 LOUD.MP3"},
    // MP3 under a name that says nothing: told by its content.
    {"mp3.song", "ffmpeg -v error -i source.wav -c:a libmp3lame -q:a 4 -f mp3 mp3.song"},
};

bool ToolsMissing(std::string& missing) {
    for (const char* tool : {"ffmpeg", "ffprobe", "flac", "oggenc", "opusenc"}) {
        if (!HasTool(tool)) {
            missing = tool;
            return true;
        }
    }
    return false;
}

// Each song within a tenth of a second of ffprobe; the same song cut short measures no longer
// than the whole one (or nothing) and never crashes.
TEST(PlayLength, EncodedSongsMatchFfprobe) {
    std::string missing;
    if (ToolsMissing(missing)) {
        GTEST_SKIP() << missing << " is not installed; scripts/deps installs it";
    }
    WorkFolder work;
    ASSERT_TRUE(
        RunCommand("ffmpeg -v error -f lavfi -i "
                   "sine=frequency=440:sample_rate=44100:duration=3.7 -ac 2 source.wav"))
        << WorkFolder::ReadFile("encode.log");
    for (const Song& song : kSongs) {
        SCOPED_TRACE(song.file);
        ASSERT_TRUE(RunCommand(song.command)) << WorkFolder::ReadFile("encode.log");
        const double probed = ProbedSeconds(song.probeSource ? "source.wav" : song.file);
        ASSERT_GT(probed, 3.0);
        const std::optional<int> ms = PlayLengthMs(song.file);
        ASSERT_TRUE(ms.has_value());
        RecordProperty(std::string(song.file) + "_ms", *ms);
        EXPECT_NEAR(*ms / 1000.0, probed, 0.1);
        EXPECT_EQ(PlaySeconds(song.file), static_cast<std::uint32_t>(*ms) / 1000 + 3);

        const std::string whole = WorkFolder::ReadFile(song.file);
        for (const std::size_t size : {whole.size() / 2, std::size_t{1000}, std::size_t{40}}) {
            SCOPED_TRACE(size);
            const std::string cut = std::string("cut-") + song.file;
            work.WriteFile(cut, whole.substr(0, size));
            EXPECT_LE(PlayLengthMs(cut.c_str()).value_or(0), *ms + 100);
        }
    }
}

// Bytes that only begin like a song measure 0: no length made up from noise.
TEST(PlayLength, BrokenFilesMeasureZero) {
    WorkFolder work;
    std::mt19937 random(20240611);
    std::string noise;
    for (int i = 0; i < 100'000; ++i) {
        noise += static_cast<char>(random() & 0xFF);
    }
    const std::string zeros(4096, '\0');
    struct Case {
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty.ogg", ""},
        {"short.flac", "fL"},
        {"zeros.ogg", "OggS" + zeros},
        {"zeros.flac", "fLaC" + zeros},
        {"zeros.m4a", std::string("\0\0\0\x20"
                                  "ftypM4A ",
                                  12) +
                          zeros},
        {"noise.ogg", "OggS" + noise},
        {"noise.opus", "OggS" + noise},
        {"noise.m4a", std::string("\0\0\0\x20"
                                  "ftypM4A ",
                                  12) +
                          noise},
        {"noise.song", noise},
        {"zeros.song", zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        work.WriteFile(c.file, c.bytes);
        EXPECT_EQ(PlayLengthMs(c.file), std::optional<int>(0));
        EXPECT_EQ(PlaySeconds(c.file), 0u);
    }
    EXPECT_EQ(PlayLengthMs("missing.ogg"), std::nullopt);
    EXPECT_EQ(PlayLengthMs("."), std::nullopt);  // a folder
}

// One Ogg page of `serial` holding `packet`, with its checksum (CRC-32, polynomial 0x04C11DB7,
// most significant bit first, from 0).
std::string OggPage(const std::string& packet, std::uint64_t granule, std::uint32_t serial) {
    std::string page = "OggS";
    page += '\0';    // version
    page += '\x06';  // first and last page of the stream
    for (int i = 0; i < 8; ++i) {
        page += static_cast<char>(granule >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        page += static_cast<char>(serial >> (8 * i));
    }
    page += std::string(8, '\0');  // page number, checksum
    page += '\x01';                // one segment
    page += static_cast<char>(packet.size());
    page += packet;
    std::uint32_t crc = 0;
    for (const char c : page) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    for (int i = 0; i < 4; ++i) {
        page[22 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
    return page;
}

// A Vorbis header may claim any rate: a length that does not fit measures 0 (and the arithmetic
// never overflows on the way, which the sanitizer build would report).
TEST(PlayLength, AnOggLengthBeyondWhatFitsMeasuresZero) {
    WorkFolder work;
    const auto vorbis = [](std::uint32_t rate) {
        std::string packet = "\x01vorbis";
        packet += std::string(4, '\0');  // version
        packet += '\x02';                // channels
        for (int i = 0; i < 4; ++i) {
            packet += static_cast<char>(rate >> (8 * i));
        }
        return packet + std::string(16, '\0');
    };
    const struct {
        const char* name;
        std::uint32_t rate;
        std::uint64_t granule;
        int ms;
    } cases[] = {
        {"an ordinary song", 44100, 44100u * 3, 3000},
        {"a rate of 1 and a huge granule", 1, std::uint64_t{1} << 62, 0},
        {"just past what an int holds", 1000, std::uint64_t{1} << 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        work.WriteFile("song.ogg", OggPage(vorbis(c.rate), c.granule, 7));
        EXPECT_EQ(PlayLengthMs("song.ogg"), std::optional<int>(c.ms));
    }
}

// A FIFO named like a song must not block the caller: nothing writes to any of them here.
TEST(PlayLength, FifoIsNothingAtOnce) {
    WorkFolder work;
    const char* names[] = {"pipe.m4a",  "pipe.flac", "pipe.ogg",
                           "pipe.opus", "pipe.mp3",  "pipe.song"};
    for (const char* name : names) {
        ASSERT_EQ(::mkfifo(name, 0644), 0) << name;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int measured = 0;
        for (const char* name : names) {
            measured += PlayLengthMs(name).has_value() ? 1 : 0;
        }
        ::_exit(measured == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "measuring a FIFO blocked";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tunvale
