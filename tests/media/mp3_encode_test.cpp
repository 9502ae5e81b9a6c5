// Songs of every format the list may hold, made with the ffmpeg tool, encoded to MP3 in memory
// and judged by ffprobe and ffmpeg (not by our own reading of MP3s): an MP3 that decodes
// cleanly, with the source's length, ID3v2.3 tags and a front cover a player can show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/mp3_encode.h"
#include "support/work_folder.h"

namespace tunvale {

// Failures name the outcome (found by GoogleTest beside the enum).
void PrintTo(EncodeOutcome outcome, std::ostream* out) {
    *out << "EncodeOutcome " << static_cast<int>(outcome);
}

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

// What ffprobe reads from a file, in its flat form: "format.duration", "format.tags.title",
// "streams.stream.1.width" ...; values unquoted.
struct Probed {
    std::map<std::string, std::string> values;

    std::string Get(const std::string& key) const {
        const auto found = values.find(key);
        return found == values.end() ? "(none)" : found->second;
    }
    // A field of the first stream of a type ("audio", "video"); "(none)" without one.
    std::string Stream(const std::string& type, const std::string& field) const {
        for (int i = 0; i < 4; ++i) {
            const std::string prefix = "streams.stream." + std::to_string(i) + ".";
            if (Get(prefix + "codec_type") == type) {
                return Get(prefix + field);
            }
        }
        return "(none)";
    }
    double Seconds() const { return std::atof(Get("format.duration").c_str()); }
};

Probed Probe(const std::string& file) {
    Probed probed;
    std::istringstream lines(Output(
        "ffprobe -v quiet -of flat -show_entries format=format_name,duration:format_tags=title,"
        "artist,album,track,date,genre:stream=codec_type,codec_name,channels,sample_rate,profile,"
        "width,height:stream_tags=comment:stream_disposition=attached_pic " +
        file));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        probed.values[line.substr(0, equals)] = value;
    }
    return probed;
}

// The length in seconds of what ffmpeg decodes from a file's first audio stream (for an MP3,
// without the encoder's delay and padding that its info header gives); `errors` gets what
// ffmpeg reports on the way.
double DecodedSeconds(const std::string& file, const Probed& probed, std::string& errors) {
    const int rate = std::atoi(probed.Stream("audio", "sample_rate").c_str());
    const std::string bytes = Output("ffmpeg -nostdin -v error -i " + file +
                                     " -map 0:a:0 -ac 1 -f s16le - 2>decode.log | wc -c");
    errors = WorkFolder::ReadFile("decode.log");
    return rate > 0 ? std::atof(bytes.c_str()) / 2 / rate : -1;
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

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[at])} << 16;
        if (at + 1 < bytes.size()) {
            group |= std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8;
        }
        if (at + 2 < bytes.size()) {
            group |= static_cast<unsigned char>(bytes[at + 2]);
        }
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += at + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        text += at + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return text;
}

std::string BigEndian32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An ffmetadata file with a front cover as Ogg carries it: a FLAC picture block, in Base64, in
// the comment METADATA_BLOCK_PICTURE.
void WritePictureComment(WorkFolder& work, const std::string& file, const std::string& mime,
                         const std::string& picture) {
    const std::string block = BigEndian32(3) + BigEndian32(mime.size()) + mime + BigEndian32(0) +
                              BigEndian32(0) + BigEndian32(0) + BigEndian32(24) + BigEndian32(0) +
                              BigEndian32(picture.size()) + picture;
    std::string value = Base64(block);
    for (std::size_t at = value.find('='); at != std::string::npos; at = value.find('=', at + 2)) {
        value.insert(at, "\\");  // ffmetadata escapes '='
    }
    work.WriteFile(file, ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + value + "\n");
}

// A song from a sine; `audio` holds the codec and channel arguments, `cover` a picture, an
// ffmetadata file (.meta) or none.
bool MakeSong(const std::string& file, const std::string& sine, const std::string& audio,
              const Tags& tags, const std::string& cover = "") {
    std::string arguments = "-f lavfi -i sine=f=440:" + sine;
    if (cover.ends_with(".meta")) {
        arguments += " -i " + cover + " -map 0 -map_metadata 1";
    } else if (!cover.empty()) {
        const std::string codec = cover.ends_with(".png") ? "png" : "mjpeg";
        arguments +=
            " -i " + cover + " -map 0:a -map 1:v -c:v " + codec + " -disposition:v attached_pic";
    }
    return Make(arguments + " " + audio + TagArguments(tags) + file);
}

const Tags kPlainTags = {"Sine", "Test Band", "Tones", "3", "2021", "Rock"};

struct Picture {
    int width = 0;
    int height = 0;
};

struct Expected {
    int channels;
    int rate;
    const Tags* tags;
    Picture picture;  // 0×0: none
};

// Reads with ffprobe and ffmpeg what is in the MP3 and checks it against the source.
void CheckMp3(const std::string& source, const std::string& mp3, const std::string& bytes,
              const Expected& expected) {
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("ID3\x03\x00", 5)) << "not ID3v2.3";
    const Probed in = Probe(source);
    const Probed out = Probe(mp3);
    EXPECT_EQ(out.Get("format.format_name"), "mp3");
    EXPECT_EQ(out.Stream("audio", "codec_name"), "mp3");
    EXPECT_EQ(out.Stream("audio", "channels"), std::to_string(expected.channels));
    EXPECT_EQ(out.Stream("audio", "sample_rate"), std::to_string(expected.rate));
    ASSERT_GT(in.Seconds(), 1.0);
    EXPECT_NEAR(out.Seconds(), in.Seconds(), 0.1);

    std::string errors;
    const double sourceDecoded = DecodedSeconds(source, in, errors);
    const double decoded = DecodedSeconds(mp3, out, errors);
    EXPECT_EQ(errors, "") << "ffmpeg reports errors decoding the MP3";
    // What the source decodes to, sample for sample at the start (a player that reads the info
    // header plays no silence there) and with nothing lost at the end: the resampler and the
    // encoder were flushed. FFmpeg's muxer gives LAME's end padding up to 46 samples short when
    // the last frame holds that few samples (its ffmpeg tool's MP3s alike): about 1 ms of
    // silence at the end, allowed for.
    EXPECT_GE(decoded - sourceDecoded, -1.5 / expected.rate) << "audio lost at the end";
    EXPECT_LE(decoded - sourceDecoded, 47.0 / expected.rate) << "silence added";

    const std::pair<const char*, const std::string*> tags[] = {
        {"title", &expected.tags->title}, {"artist", &expected.tags->artist},
        {"album", &expected.tags->album}, {"track", &expected.tags->track},
        {"date", &expected.tags->date},   {"genre", &expected.tags->genre},
    };
    for (const auto& [key, value] : tags) {
        EXPECT_EQ(out.Get(std::string("format.tags.") + key), *value) << key;
    }

    if (expected.picture.width == 0) {
        EXPECT_EQ(out.Stream("video", "codec_name"), "(none)") << "a picture where none belongs";
        EXPECT_EQ(bytes.find("APIC"), std::string::npos);
        return;
    }
    EXPECT_EQ(out.Stream("video", "codec_name"), "mjpeg");
    // SOF0: a progressive JPEG (SOF2) is what many players cannot show.
    EXPECT_EQ(out.Stream("video", "profile"), "Baseline");
    EXPECT_EQ(out.Stream("video", "disposition.attached_pic"), "1");
    EXPECT_EQ(out.Stream("video", "tags.comment"), "Cover (front)");
    const int width = std::atoi(out.Stream("video", "width").c_str());
    const int height = std::atoi(out.Stream("video", "height").c_str());
    EXPECT_LE(width, 500);
    EXPECT_LE(height, 500);
    EXPECT_NEAR(width, expected.picture.width, 1);
    EXPECT_NEAR(height, expected.picture.height, 1);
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
    WritePictureComment(work, "png.meta", "image/png", WorkFolder::ReadFile("big.png"));
    WritePictureComment(work, "broken.meta", "image/jpeg", "no picture at all");
    const Tags japanese = {"夜明けの歌", "山田 花子", "はじめてのアルバム", "7", "1999", "ポップ"};
    const Tags* plain = &kPlainTags;
    const Picture big = {500, 400};  // 1000×800 scaled down
    const Picture small = {300, 300};
    struct Case {
        const char* file;
        const char* sine;   // the sine source's options: length (2-4 s), rate
        const char* audio;  // codec and channels
        const char* cover;  // a picture, an Ogg picture comment (.meta) or none
        bool keepCover;
        Expected expected;
    };
    const Case cases[] = {
        {"aac.m4a", "d=3.3", "-ac 2 -c:a aac", "big.jpg", true, {2, 44100, &japanese, big}},
        {"png.flac", "d=2.6", "-ac 2 -c:a flac", "big.png", true, {2, 44100, plain, big}},
        {"cover_off.flac", "d=2.3", "-ac 2 -c:a flac", "big.png", false, {2, 44100, plain, {}}},
        {"small_jpeg.m4a", "d=2.2", "-ac 2 -c:a aac", "small.jpg", true, {2, 44100, plain, small}},
        {"mono.flac", "d=3.1", "-c:a flac", "small.jpg", true, {1, 44100, plain, small}},
        {"vorbis.ogg", "d=2.9", "-ac 2 -c:a libvorbis", "png.meta", true, {2, 44100, plain, big}},
        // A picture that cannot be decoded is left out; the song is still encoded.
        {"broken_cover.ogg", "d=2.1", "-c:a libvorbis", "broken.meta", true, {1, 44100, plain, {}}},
        {"rate48.ogg", "d=3.7:r=48000", "-ac 2 -c:a libvorbis", "", true, {2, 48000, plain, {}}},
        {"hires.flac", "d=2.7:r=96000", "-c:a flac", "", true, {1, 48000, plain, {}}},
        {"opus.opus", "d=2.4", "-ac 2 -c:a libopus", "", true, {2, 48000, plain, {}}},
        {"surround.flac", "d=3.5", "-ac 6 -c:a flac", "", true, {2, 44100, plain, {}}},  // 5.1
        {"lame.mp3", "d=2.8", "-ac 2 -c:a libmp3lame", "", true, {2, 44100, plain, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(MakeSong(c.file, c.sine, c.audio, *c.expected.tags, c.cover))
            << WorkFolder::ReadFile("tools.log");
        Mp3EncodeOptions options;
        options.cover = c.keepCover;
        std::string bytes = "stale";
        ASSERT_EQ(EncodeToMp3(c.file, options, bytes), EncodeOutcome::Encoded);
        const std::string mp3 = std::string(c.file) + ".out.mp3";
        ASSERT_TRUE(WriteBytes(mp3, bytes));
        CheckMp3(c.file, mp3, bytes, c.expected);
    }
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
    ASSERT_NEAR(Probe(cleanCut).Seconds(), 4.0, 0.01) << "the header should still give 4 s";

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
