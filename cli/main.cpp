// tunvale-cli: the command-line front end over the same core as the window.
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/working_folder.h"
#include "commands.h"
#include "eject_command.h"

namespace {

using tunvale::cli::Args;

struct Command {
    std::string_view name;
    int (*run)(const Args&);
};

constexpr Command kCommands[] = {
    {"fill", tunvale::cli::FillThenEject}, {"eject", tunvale::cli::Eject},
    {"list", tunvale::cli::List},          {"status", tunvale::cli::Status},
    {"reset", tunvale::cli::Reset},        {"exclude", tunvale::cli::Exclude},
    {"create", tunvale::cli::Create},      {"add", tunvale::cli::Add},
    {"maintain", tunvale::cli::Maintain},  {"length", tunvale::cli::Length},
};

}  // namespace

int main(int argc, char** argv) {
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
            tunvale::app::OpenSettings();
            return command.run(args);
        }
    }
    return tunvale::cli::UsageError("unknown command " + std::string(name));
}
