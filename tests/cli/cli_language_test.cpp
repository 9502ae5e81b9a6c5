// tunvale-cli's language: English under an English (or any other) locale for every command,
// message and error; Japanese, byte for byte the same, under a Japanese locale and under C.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

namespace fs = std::filesystem;
using testing::WorkFolder;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// One step of a session over a small stick: what to change first, then the command.
struct Step {
    std::vector<std::string> args;
    std::function<void()> before;
};

// Runs the steps in a fresh folder under `locale` (LANG, every other locale variable unset)
// and gives what the program wrote, the folder's path replaced by "<folder>".
std::string Session(const std::string& locale, const std::vector<Step>& steps) {
    WorkFolder folder;
    folder.WriteFile("music/a.mp3", "song a");
    folder.WriteFile("music/b.mp3", "song bb");
    folder.WriteFile("music/c.mp3", "song ccc");
    FolderLock holder;
    std::string transcript;
    for (const Step& step : steps) {
        if (step.before) {
            step.before();
        }
        const bool held = !step.args.empty() && step.args[0] == "held";
        if (held) {
            EXPECT_EQ(holder.TryTake("."), FolderLockOutcome::kHeld);
        }
        std::string command =
            "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE -u TUNVALE_LOCALEDIR LANG=" + Quote(locale) +
            " " + Quote(TUNVALE_CLI_PATH);
        for (std::size_t i = held ? 1 : 0; i < step.args.size(); ++i) {
            command += " " + Quote(step.args[i]);
        }
        command += " >.cli-out 2>.cli-err </dev/null";
        const int raw = std::system(command.c_str());
        if (held) {
            holder.Release();
        }
        std::string text = "$";
        for (const std::string& arg : step.args) {
            text += " " + arg;
        }
        text += "\n" + WorkFolder::ReadFile(".cli-out") + "--\n" +
                WorkFolder::ReadFile(".cli-err") + "-- " +
                std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) + "\n";
        fs::remove(".cli-out");
        fs::remove(".cli-err");
        // The fill's progress lines (numbers only) follow its random order: left out.
        for (std::size_t at; (at = text.find("\n     ")) != std::string::npos;) {
            text.erase(at + 1, text.find('\n', at + 1) - at);
        }
        for (std::size_t at; (at = text.find(folder.path())) != std::string::npos;) {
            text.replace(at, folder.path().size(), "<folder>");
        }
        transcript += text;
    }
    return transcript;
}

// Every command, every message and error the command line has that a small stick can show.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {{"maintain"}, {}},                      // no settings yet
        {{"list"}, {}},                          // no song list
        {{"fill"}, {}},                          // makes qMp3, then no song list
        {{"create", "missing"}, {}},             // no such folder
        {{"create", "music/a.mp3"}, {}},         // not a folder
        {{"create", "music", "--ext", ""}, {}},  // no extension
        {{"create", "music"}, {}},
        {{"create", "music"}, {}},  // the list's name is taken
        {{"list"}, {}},
        {{"list", "--sorted"}, {}},
        {{"status"}, {}},
        {{"fill", "--capacity", "30"}, {}},
        {{"status"}, {}},
        {{"reset", "1"}, {}},
        {{"reset", "99"}, {}},
        {{"exclude", "2"}, {}},
        {{"exclude", "99"}, {}},
        {{"reset", "--all"}, {}},
        {{"add", "music"}, {}},
        {{"add", "nowhere"}, {}},
        {{"maintain"}, {}},
        {{"length", "music/a.mp3", "missing.mp3"}, {}},
        {{"eject"}, {}},
        {{"held", "reset", "--all"}, {}},  // another process holds the folder
        {{"-C", "nowhere", "status"}, {}},
        {{"-C", "music/a.mp3", "status"}, {}},
        {{"fill"},
         [] {
             fs::permissions("qPlayLst.dat", fs::perms::owner_read | fs::perms::group_read);
         }},  // the list cannot be saved
        {{"maintain"},
         [] {
             fs::permissions("qPlayLst.dat", fs::perms::owner_all);
             fs::remove_all("music");
             fs::create_directory("music");
         }},  // the rescan finds no song
        {{"fill", "--eject"},
         [] {
             fs::remove("qPlayLst.dat");
             fs::create_directory("qPlayLst.dat");
         }},  // the list cannot be read, so the drive stays
        {{"status"}, {}},
    };
    return steps;
}

bool HasNonAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

TEST(CliLanguage, EveryLanguageButJapaneseGetsEnglish) {
    // de_DE and fr_FR are not generated on a plain machine: English all the same.
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR"}) {
        const std::string transcript = Session(locale, Steps());
        // The folder's path and the song paths are ASCII here, so any other byte is a text
        // that missed the catalog.
        EXPECT_FALSE(HasNonAscii(transcript)) << locale << "\n" << transcript;
        for (const char* text :
             {"Please set ROOTDIR and PLAY.", "Created the song list.",
              "State|Transfer No.|File Size|Entry No.|File Name", "3 songs transferred.",
              "Another Tunvale (pid", "No songs found.", "The drive was not removed."}) {
            EXPECT_NE(transcript.find(text), std::string::npos) << locale << ": " << text;
        }
    }
}

TEST(CliLanguage, AJapaneseLocaleSpeaksAsTheCLocaleDoes) {
    const std::string c = Session("C", Steps());
    EXPECT_NE(c.find("ﾌﾟﾚｲﾘｽﾄを作成しました。\n"), std::string::npos) << c;
    EXPECT_NE(c.find("状態|伝送番号|ファイル容量|登録番号|ファイル名\n"), std::string::npos);
    EXPECT_NE(c.find("3 曲伝送しました。\n"), std::string::npos);
    for (const char* locale : {"ja_JP.UTF-8", "ja", "C.UTF-8", "POSIX", ""}) {
        EXPECT_EQ(Session(locale, Steps()), c) << "LANG=" << locale;
    }
}

}  // namespace
}  // namespace tunvale
