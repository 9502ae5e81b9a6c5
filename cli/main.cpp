// tunvale-cli: the command-line front end over the same core as the window.
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/folder_lock.h"
#include "app/working_folder.h"
#include "commands.h"
#include "eject_command.h"
#include "platform/language.h"

namespace {

using tunvale::cli::Args;

// A command that changes the song list, the settings or the stick holds the folder's lock for
// its whole run; a reading one goes on whoever holds it.
enum class Access { kReads, kChanges };

struct Command {
    std::string_view name;
    int (*run)(const Args&);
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
};

// Opens the folder's settings for `command`; false (the message written) when a changing
// command finds the folder held by another process.
bool OpenFolderFor(const Command& command) {
    using namespace tunvale::app;
    const LockOutcome lock = LockWorkingFolder();
    if (command.access == Access::kChanges && lock != LockOutcome::kHeld) {
        std::fprintf(stderr, "%s\n", LockMessage(lock).c_str());
        return false;
    }
    // A reading command holds the lock only while it settles what a save cut off left
    // behind; without it, it reads the files as they are.
    OpenSettings(lock == LockOutcome::kHeld);
    if (command.access == Access::kReads) {
        UnlockWorkingFolder();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The language of every message; -h and the usage errors stay English.
    tunvale::ChooseLanguage();
    // Paths and settings are bytes in the locale's code page.
    std::setlocale(LC_ALL, "");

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
    if (folder != nullptr) {
        if (const char* problem =
                tunvale::app::FolderOutcomeText(tunvale::app::EnterWorkingFolder(folder))) {
            std::fprintf(stderr, "%s: %s\n", folder, problem);
            return tunvale::cli::kFailed;
        }
    }

    const std::string_view name = argv[i];
    const Args args(argv + i + 1, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name == name) {
            if (!OpenFolderFor(command)) {
                return tunvale::cli::kFailed;
            }
            return command.run(args);
        }
    }
    return tunvale::cli::UsageError("unknown command " + std::string(name));
}
