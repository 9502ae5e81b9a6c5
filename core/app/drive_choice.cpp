/*
 * Keeps one remembered folder as a single line, drive= or folder= followed by an absolute path.
 * Saving makes the configuration folder, writes a temporary file and renames it over the old one;
 * loading turns the line back into a choice. Whether that choice can be opened is a separate check
 * against the file system and mount table, so an unplugged stick's choice still loads.
 */
#include "app/drive_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tunvale::app {
namespace {

constexpr const char* kDriveKey = "drive=";
constexpr const char* kFolderKey = "folder=";

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/tunvale";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/tunvale";
    }
    return {};
}

bool MakeFolders(const std::string& path) {
    // Starts after the leading slash and makes one level per round: /a/b/c gives /a, /a/b, then
    // the whole path once no slash is left.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            // EEXIST also comes back for a plain file of that name, so the end result must prove
            // to be a folder.
            return IsFolder(path);
        }
    }
}

std::string ChoiceFilePath() {
    const std::string folder = UserConfigFolder();
    return folder.empty() ? folder : folder + "/last-folder";
}

std::optional<DriveChoice> LoadLastChoice() {
    const std::string file = ChoiceFilePath();
    if (file.empty()) {
        return std::nullopt;
    }
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    DriveChoice choice;
    if (line.starts_with(kDriveKey)) {
        choice.path = line.substr(std::char_traits<char>::length(kDriveKey));
    } else if (line.starts_with(kFolderKey)) {
        choice.kind = DriveChoice::Kind::kFolder;
        choice.path = line.substr(std::char_traits<char>::length(kFolderKey));
    }
    // A line with neither key leaves the path empty and is turned down here too.
    if (choice.path.empty() || choice.path[0] != '/') {
        return std::nullopt;
    }
    return choice;
}

bool SaveLastChoice(const DriveChoice& choice) {
    const std::string file = ChoiceFilePath();
    // One line per file: a path with a line break in it cannot be kept.
    if (file.empty() || choice.path.empty() || choice.path[0] != '/' ||
        choice.path.find('\n') != std::string::npos ||
        !MakeFolders(file.substr(0, file.rfind('/')))) {
        return false;
    }
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << (choice.kind == DriveChoice::Kind::kDrive ? kDriveKey : kFolderKey) << choice.path
            << '\n';
        // Buffered text may fail to be written only now, so the stream is tested after this,
        // before the old choice is replaced.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool IsAvailable(const DriveChoice& choice, const std::string& mountInfo) {
    if (!IsFolder(choice.path)) {
        return false;
    }
    if (choice.kind == DriveChoice::Kind::kFolder) {
        return true;
    }
    char real[PATH_MAX];
    // A leftover mount folder lies on the file system above it, so its mount root differs from its
    // own resolved path.
    return realpath(choice.path.c_str(), real) != nullptr &&
           MountRootOf(choice.path, mountInfo) == real;
}

}  // namespace tunvale::app
