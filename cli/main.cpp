// tunvale-cli: the command-line front end over the same core as the window.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/folder_lock.h"
#include "app/working_folder.h"
#include "commands.h"
#include "eject_command.h"
#include "platform/language.h"
#include "platform/text.h"

namespace {

using tunvale::app::Session;
using tunvale::cli::Args;

// A command that changes the song list, the settings or the stick holds the folder's lock for
// its whole run; a reading one goes on whoever holds it; a preview reads the files as they are,
// leaving even what a cut-off save left behind for the next changing command.
enum class Access { kReads, kChanges, kPreviews };

struct Command {
    std::string_view name;
    int (*run)(Session&, const Args&);
    Access access;
};

constexpr Command kCommands[] = {
    {"fill", tunvale::cli::FillThenEject, Access::kChanges},
    {"eject", tunvale::cli::Eject, Access::kChanges},
    {"list", tunvale::cli::List, Access::kReads},
    {"status", tunvale::cli::Status, Access::kReads},
    {"reset", tunvale::cli::Reset, Access::kChanges},
    {"exclude", tunvale::cli::Exclude, Access::kChanges},
    {"create", tunvale::cli::Create, Access::kChanges},
    {"add", tunvale::cli::Add, Access::kChanges},
    {"maintain", tunvale::cli::Maintain, Access::kChanges},
    {"length", tunvale::cli::Length, Access::kReads},
    {"config", tunvale::cli::Config, Access::kChanges},
    // The opt-in lives on this computer; the stick is only read.
    {"auto", tunvale::cli::Auto, Access::kReads},
};

// A fill's preview and a look at the settings only read, whatever the command does otherwise.
Access AccessFor(const Command& command, const Args& args) {
    if (command.name == "fill" && std::find(args.begin(), args.end(), "--dry-run") != args.end()) {
        return Access::kPreviews;
    }
    if (command.name == "config" && args.empty()) {
        return Access::kReads;
    }
    return command.access;
}

// Opens the folder's settings for `command`; false (the message written) when a changing
// command finds the folder held by another process.
bool OpenFolderFor(Session& session, Access access) {
    using namespace tunvale::app;
    if (access == Access::kPreviews) {
        OpenSettings(session, false);
        return true;
    }
    const LockOutcome lock = LockWorkingFolder(session);
    if (access == Access::kChanges && lock != LockOutcome::kHeld) {
        std::fprintf(stderr, "%s\n", LockMessage(session, lock).c_str());
        return false;
    }
    // A reading command holds the lock only while it settles what a save cut off left
    // behind; without it, it reads the files as they are.
    OpenSettings(session, lock == LockOutcome::kHeld);
    if (access == Access::kReads) {
        UnlockWorkingFolder(session);
    }
    return true;
}

// The working folder by a name that holds once the current folder is left: a relative one is
// taken from where the program was started. (The eject opens the folder again by it.)
std::string AbsoluteName(const char* folder) {
    std::error_code error;
    const std::filesystem::path path = std::string_view(folder) == "."
                                           ? std::filesystem::current_path(error)
                                           : std::filesystem::absolute(folder, error);
    return error ? std::string(folder) : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    // The language of every message, handed to the session (or the watcher) that says them;
    // -h and the usage errors stay English.
    const tunvale::Speech speech = tunvale::Speech::ForEnvironment();
    // Paths and settings are bytes in the locale's code page.
    std::setlocale(LC_ALL, "");
    const tunvale::CodePage page = tunvale::CodePageOfLocale();

    int i = 1;
    const char* folder = nullptr;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(tunvale::cli::kHelpText, stdout);
            return tunvale::cli::kOk;
        }
        if (arg == "-C") {
            if (i + 1 >= argc) {
                return tunvale::cli::UsageError("-C needs a folder");
            }
            folder = argv[++i];
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            return tunvale::cli::UsageError("unknown option " + std::string(arg));
        }
        break;
    }
    if (i >= argc) {
        return tunvale::cli::UsageError("no command given");
    }
    if (std::string_view(argv[i]) == "watch") {
        // It works on the sticks as they come, not in a folder; nothing keeps one busy.
        tunvale::app::LeaveCurrentFolder();
        return tunvale::cli::Watch(speech, page, tunvale::cli::Args(argv + i + 1, argv + argc));
    }
    if (folder == nullptr) {
        folder = ".";
    }
    std::unique_ptr<Session> session;
    if (const char* problem = tunvale::app::FolderOutcomeText(
            speech,
            tunvale::app::OpenWorkingFolder(AbsoluteName(folder).c_str(), session, speech, page))) {
        std::fprintf(stderr, "%s: %s\n", folder, problem);
        return tunvale::cli::kFailed;
    }
    // Everything goes through the open folder from here on; a shell started on the stick
    // must not have the stick kept busy by this process.
    tunvale::app::LeaveCurrentFolder();

    const std::string_view name = argv[i];
    const Args args(argv + i + 1, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name == name) {
            if (!OpenFolderFor(*session, AccessFor(command, args))) {
                return tunvale::cli::kFailed;
            }
            return command.run(*session, args);
        }
    }
    return tunvale::cli::UsageError("unknown command " + std::string(name));
}
