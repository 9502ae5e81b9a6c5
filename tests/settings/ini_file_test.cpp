/*
 * Checks the INI reader and writer from text to text: a case parses a string or loads a file, asks
 * for values by section and key or sets some, then compares the answer or the whole serialized
 * text. Lookups ignore case in names and tell an empty value from a missing one, while an edit
 * touches just the line concerned. The last test works on real files by relative name, so its work
 * folder has to exist before the first load.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

TEST(IniFileTest, ReadsValuesAsTheProfileFunctionsDo) {
    const IniFile file = IniFile::Parse(
        "KEY=outside\r\n"
        "; a comment\r\n"
        "  [ section1 ]  \r\n"
        "\tKey One \t=  spaced value \t\r\n"
        "empty=\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "eq=a=b\r\n"
        "no equals here\r\n"
        "[Other]\r\n"
        "missing=other section\r\n"
        "[SECTION1]\r\n"
        "late=second section of that name\r\n"
        "cr=inner\rcr");
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // Names and values are trimmed, and a line splits at its first equals sign, so eq=a=b gives
    // a=b. Of the two dup lines the first one counts.
    const Case cases[] = {
        {"Section1", "key one", "spaced value"},
        {"SECTION1", "KEY ONE", "spaced value"},
        {"Section1", "empty", ""},
        {"Section1", "dup", "first"},
        {"Section1", "eq", "a=b"},
        {"Section1", "KEY", std::nullopt},      // before any section
        {"Section1", "missing", std::nullopt},  // in another section
        {"Other", "missing", "other section"},
        {"Nowhere", "key one", std::nullopt},
        {"Section1", "no equals here", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(file.Get(c.section, c.key), c.expected);
    }
}

TEST(IniFileTest, SetReplacesInPlaceAppendsToTheSectionAndKeepsOtherLines) {
    IniFile file = IniFile::Parse(
        "; kept\n"
        "[Section1]\n"
        "  rootdir = old\n"
        "unknown=kept too\n"
        "\n"
        "[Other]\n"
        "ROOTDIR=not this one\n");
    // This finds the line "  rootdir = old" and rewrites it whole as ROOTDIR=new, in the caller's
    // spelling and without the old blanks.
    file.Set("SECTION1", "ROOTDIR", "new");
    // A new key goes after the section's last line that is not blank, so PLAY lands above the
    // empty line and not right before [Other].
    file.Set("Section1", "PLAY", "list.dat");
    file.Set("Section1", "SAKI", "");
    file.Set("Third", "A", "1");
    file.Set("Third", "B", "2");
    EXPECT_EQ(file.Serialize(),
              "; kept\n"
              "[Section1]\n"
              "ROOTDIR=new\n"
              "unknown=kept too\n"
              "PLAY=list.dat\n"
              "SAKI=\n"
              "\n"
              "[Other]\n"
              "ROOTDIR=not this one\n"
              "[Third]\n"
              "A=1\n"
              "B=2\n");
}

TEST(IniFileTest, ALineBreakInAValueCannotAddALine) {
    IniFile file;
    // The value is cut at the line break. Written whole, it would add a second PLAY line under the
    // same section.
    file.Set("S", "MUSICDIR", "/music/odd\nPLAY=../elsewhere");
    file.Set("S", "PLAY", "list.dat");
    EXPECT_EQ(file.Serialize(), "[S]\nMUSICDIR=/music/odd\nPLAY=list.dat\n");
}

TEST(IniFileTest, HostileContentsParseWithoutHarm) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so 256 steps in a row give each byte value once; the 4096 bytes hold every
        // value 16 times, NUL and line breaks included.
        binary.push_back(static_cast<char>((i * 7919) & 0xff));
    }
    const std::string longLine(2'000'000, 'L');
    const std::string cases[] = {
        binary,
        "[Section1]\nKEY=" + longLine + "\n",
        "[" + longLine,
        std::string("[Section1]\nK=a\0b\n", 15),
        "\r\r\r\n\n[\n]\n=\n==\n[Section1",
    };
    for (const std::string& text : cases) {
        IniFile file = IniFile::Parse(text);
        file.Get("Section1", "KEY");
        file.Set("Section1", "KEY", "v");
        // A value set in broken text must survive a write and a second parse, so an unclosed
        // header or a stray equals sign may not swallow the new line.
        EXPECT_EQ(IniFile::Parse(file.Serialize()).Get("Section1", "KEY"), "v");
    }
    EXPECT_EQ(IniFile::Parse("[Section1]\nKEY=" + longLine).Get("Section1", "key"), longLine);
}

TEST(IniFileTest, LoadsAndSavesFiles) {
    WorkFolder folder;
    EXPECT_EQ(IniFile::Load(RealFiles(), "missing.ini").Serialize(), "");
    ASSERT_TRUE(std::filesystem::create_directory("folder.ini"));
    EXPECT_EQ(IniFile::Load(RealFiles(), "folder.ini").Serialize(), "");

    // A file keeps its line ends: each line its own, and the lines added end as the first.
    const struct {
        const char* what;
        const char* before;
        const char* after;
    } cases[] = {
        {"CR LF", "[S]\r\nK=1\r\n", "[S]\r\nK=2\r\nN=3\r\n[T]\r\nM=4\r\n"},
        {"LF", "[S]\nK=1\n", "[S]\nK=2\nN=3\n[T]\nM=4\n"},
        {"mixed", "[S]\r\nK=1\n", "[S]\r\nK=2\nN=3\r\n[T]\r\nM=4\r\n"},
        {"empty", "", "[S]\nK=2\nN=3\n[T]\nM=4\n"},
    };
    for (const auto& c : cases) {
        folder.WriteFile("a.ini", c.before);
        IniFile file = IniFile::Load(RealFiles(), "a.ini");
        // K replaces a line and keeps that line's end, while N and M are added and take the first
        // line's: in the mixed case K=2 ends in LF but N=3 in CR LF.
        file.Set("S", "K", "2");
        file.Set("S", "N", "3");
        file.Set("T", "M", "4");
        ASSERT_TRUE(file.Save(RealFiles(), "a.ini")) << c.what;
        EXPECT_EQ(WorkFolder::ReadFile("a.ini"), c.after) << c.what;
    }
    const IniFile file = IniFile::Load(RealFiles(), "a.ini");
    EXPECT_FALSE(file.Save(RealFiles(), "folder.ini"));
    EXPECT_TRUE(std::filesystem::is_directory("folder.ini"));
}

}  // namespace
}  // namespace tunvale
