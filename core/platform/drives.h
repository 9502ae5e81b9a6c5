// The removable drives of the desktop: which are mounted, and ejecting the one that holds a
// folder. The desktop's disk service (udisks2 on the system bus) is asked first; where it is
// not there, the mounts under /media and /run/media stand in for the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunvale {

inline constexpr const char* kMountInfo = "/proc/self/mountinfo";

struct Drive {
    std::string label;      // the file system's label, or the mount folder's name
    std::string mountRoot;  // where the file system is mounted
    std::optional<std::uint64_t> sizeBytes;
    std::optional<std::uint64_t> freeBytes;
};

struct DriveList {
    std::vector<Drive> drives;
    bool fromUdisks = false;  // false: udisks2 was not there and the mounts were read
};

// The mounted file systems of removable drives (USB, card readers), in the service's order.
DriveList ListRemovableDrives(const std::string& mountInfo = kMountInfo);

// A mounted file system as the disk service names it.
struct MountedFileSystem {
    std::string object;     // the service's object path of its block device
    std::string uuid;       // the file system's UUID (anyone with mkfs can set it)
    std::string type;       // vfat, exfat, ext4 ...
    std::string label;      // its label, or the mount folder's name
    std::string mountRoot;  // where it is mounted
};

// The file system mounted at `mountRoot`, as udisks2 tells it, or where the service is not
// there, as the mount table and udev's /dev/disk/by-uuid tell it; nothing when neither knows.
std::optional<MountedFileSystem> FileSystemAt(const std::string& mountRoot,
                                              const std::string& mountInfo = kMountInfo);

// The mounts under /media/ and /run/media/ (below the folders themselves), as read from a
// mountinfo file; the sizes from the mounted file systems where they answer.
std::vector<Drive> ListMediaMounts(const std::string& mountInfo = kMountInfo);

// The mount point that holds `path` (the longest mount point above its real path); empty when
// the path or the mount table cannot be read.
std::string MountRootOf(const std::string& path, const std::string& mountInfo = kMountInfo);

enum class DriveEjectOutcome {
    kPoweredOff,    // unmounted and switched off (or ejected): safe to pull
    kUnmounted,     // unmounted; the drive could not be switched off, but is safe to pull
    kNotRemovable,  // the folder is on a fixed disk, or on nothing the service knows
    kNoService,     // udisks2 (or the system bus) is not there
    kBusy,          // a file on the drive is still open
    kRefused,       // the system did not allow it
    kNoAnswer,      // an unmount's answer was lost and the file system is still mounted
    kFailed,        // any other answer; `detail` says which
};

struct DriveEjectResult {
    DriveEjectOutcome outcome = DriveEjectOutcome::kFailed;
    std::string drive;   // vendor and model of the drive, when known
    std::string detail;  // the service's own error text, for the failures
};

// Unmounts every mounted file system of the drive that holds the file system mounted at
// `mountRoot`, then switches the drive off (or ejects it when it cannot be switched off).
// Nothing is unmounted on a drive that is not removable, unless `fixedToo`: then the file
// system alone is unmounted there (kUnmounted), for a file system the user asked to have made
// safe to pull wherever it lies (an image, a card in a fixed reader). When an unmount's answer
// is lost (the service ended or timed out), the mount table `mountInfo` tells whether it was
// done.
DriveEjectResult EjectDriveAt(const std::string& mountRoot,
                              const std::string& mountInfo = kMountInfo, bool fixedToo = false);

}  // namespace tunvale
