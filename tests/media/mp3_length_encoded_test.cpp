// Play length of real encoder output: 20 seconds of audio encoded by lame in the ways people's
// files come (CBR, VBR with and without its Xing header, large cover pictures in front).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media/mp3_length.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

constexpr int kRate = 44100;
constexpr int kSeconds = 20;
constexpr double kBytesPerSecond = kRate * 2 * 2;  // 16-bit stereo

// Raw PCM: one second of a quiet tone, one of loud noise, and so on, so that a VBR
// encoder starts with small frames and then changes its bit rate all the time.
std::string Audio() {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    std::string pcm;
    pcm.reserve(std::size_t{kRate} * kSeconds * 4);
    for (int i = 0; i < kRate * kSeconds; ++i) {
        const bool tone = (i / kRate) % 2 == 0;
        const int value =
            tone ? static_cast<int>(3000 * std::sin(2 * M_PI * 440.0 * i / kRate)) : noise(random);
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        for (int channel = 0; channel < 2; ++channel) {
            pcm += static_cast<char>(sample & 0xFF);
            pcm += static_cast<char>(sample >> 8);
        }
    }
    return pcm;
}

// A picture of noise behind a real signature: noise holds many byte runs that look like
// frame headers.
std::string NoisePicture(const std::string& signature, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string picture = signature;
    while (picture.size() < 300'000) {
        picture += static_cast<char>(random() & 0xFF);
    }
    return picture;
}

bool RunCommand(const std::string& command) {
    return std::system(("timeout 60 " + command + " >>lame.log 2>&1").c_str()) == 0;
}

TEST(Mp3LengthEncoded, LameOutputMeasuresWithinOneSecond) {
    ASSERT_EQ(std::system("command -v lame >/dev/null 2>&1"), 0)
        << "lame is not installed; scripts/deps installs it";
    WorkFolder work;
    work.WriteFile("audio.pcm", Audio());
    work.WriteFile("cover.png", NoisePicture("\x89PNG\r\n\x1a\n", 1));
    work.WriteFile("cover.jpg", NoisePicture("\xFF\xD8\xFF\xE0", 2));

    struct Case {
        const char* name;
        const char* options;
        // Texts in the first 100 KB that must be there or not, so each case is what it says.
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"cbr", "-b 128", {"Info"}, {"Xing", "ID3"}},
        {"vbr_xing", "-V 4", {"Xing"}, {"Info", "ID3"}},
        {"vbr_no_xing", "-V 4 -t", {}, {"Xing", "Info", "ID3"}},
        {"cbr_png_cover", "-b 128 --ti cover.png", {"ID3", "image/png"}, {}},
        {"vbr_jpeg_cover", "-V 4 --ti cover.jpg", {"ID3", "image/jpeg"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp3 = std::string(c.name) + ".mp3";
        const std::string pcm = std::string(c.name) + ".pcm";
        std::string encode = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -q 9 ";
        encode.append(c.options).append(" audio.pcm ").append(mp3);
        ASSERT_TRUE(RunCommand(encode)) << WorkFolder::ReadFile("lame.log");
        // What the file really holds, encoder delay and padding included or not as the
        // decoder sees them.
        std::string decode = "lame --quiet --decode -t ";
        decode.append(mp3).append(" ").append(pcm);
        ASSERT_TRUE(RunCommand(decode)) << WorkFolder::ReadFile("lame.log");
        const std::string bytes = WorkFolder::ReadFile(mp3);
        const std::string head = bytes.substr(0, 100'000);
        for (const std::string& text : c.present) {
            ASSERT_NE(head.find(text), std::string::npos) << text;
        }
        for (const std::string& text : c.absent) {
            ASSERT_EQ(head.find(text), std::string::npos) << text;
        }
        if (std::string(c.options).find("--ti") != std::string::npos) {
            ASSERT_EQ(bytes.substr(0, 3), "ID3");
            ASSERT_GT(bytes.size(), 400'000u);  // the picture and the audio
        }
        const double decoded = WorkFolder::ReadFile(pcm).size() / kBytesPerSecond;
        ASSERT_NEAR(decoded, kSeconds, 0.2);

        std::FILE* stream = std::fopen(mp3.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        const int ms = Mp3LengthMs(stream);
        std::fclose(stream);
        RecordProperty(std::string(c.name) + "_ms", ms);
        RecordProperty(std::string(c.name) + "_decoded_ms", static_cast<int>(decoded * 1000));
        EXPECT_NEAR(ms / 1000.0, kSeconds, 1.0);
        EXPECT_NEAR(ms / 1000.0, decoded, 1.0);
        EXPECT_EQ(Mp3PlaySeconds(mp3.c_str()), static_cast<std::uint32_t>(ms) / 1000 + 3);
    }
}

}  // namespace
}  // namespace tunvale
