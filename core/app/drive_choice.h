// The folder the user last chose to work in when the program was started without one, kept in
// the user's own configuration folder (never on the stick), so that the next start opens it
// straight away when the stick is plugged in again.
#pragma once

#include <optional>
#include <string>

#include "platform/drives.h"

namespace tunvale::app {

struct DriveChoice {
    enum class Kind { kDrive, kFolder };
    Kind kind = Kind::kDrive;  // a removable drive's mount folder, or any other folder
    std::string path;
};

// $XDG_CONFIG_HOME/tunvale, or ~/.config/tunvale: what the program keeps on this computer;
// empty when neither variable gives an absolute folder.
std::string UserConfigFolder();

// Makes every missing folder of the absolute `path`, for the user alone (0700).
bool MakeFolders(const std::string& path);

// $XDG_CONFIG_HOME/tunvale/last-folder, or ~/.config/tunvale/last-folder; empty when neither
// variable gives an absolute folder.
std::string ChoiceFilePath();

// The remembered choice; nothing when none was kept or the file cannot be read.
std::optional<DriveChoice> LoadLastChoice();

// Keeps `choice` (through a new file moved over the old one); false when it cannot be written.
bool SaveLastChoice(const DriveChoice& choice);

// True when the choice can be opened now: a drive's folder is mounted again (an empty mount
// folder left behind does not count), any other folder exists.
bool IsAvailable(const DriveChoice& choice, const std::string& mountInfo = kMountInfo);

}  // namespace tunvale::app
