#include "platform/drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/udisks_bus.h"

namespace tunvale {
namespace {

using namespace udisks;  // the bus vocabulary the platform shares

// ---- mount table ---------------------------------------------------------------------------

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digit = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
            if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
                out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                         (field[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The mount points of a mountinfo file, in its order; empty when it cannot be read.
std::vector<std::string> MountPoints(const std::string& mountInfo) {
    std::vector<std::string> points;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point) {
            points.push_back(Unescape(point));
        }
    }
    return points;
}

// The device and file system type mounted at `point` (the last mount there), from a mountinfo
// file; empty when it is not mounted.
std::pair<std::string, std::string> DeviceAndTypeAt(const std::string& point,
                                                    const std::string& mountInfo) {
    std::pair<std::string, std::string> found;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t dash = line.find(" - ");
        std::istringstream fields(line.substr(0, dash == std::string::npos ? 0 : dash));
        std::istringstream after(dash == std::string::npos ? "" : line.substr(dash + 3));
        std::string id, parent, numbers, root, mounted, type, device;
        if (fields >> id >> parent >> numbers >> root >> mounted && Unescape(mounted) == point &&
            after >> type >> device) {
            found = {Unescape(device), type};
        }
    }
    return found;
}

// The UUID udev gives the file system on `device`: the name in /dev/disk/by-uuid that leads to
// it.
std::string UuidOfDevice(const std::string& device) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(device, error);
    if (error) {
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
        std::error_code ignored;
        if (std::filesystem::canonical(entry.path(), ignored) == wanted) {
            return entry.path().filename().string();
        }
    }
    return {};
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return {};
    }
    return resolved;
}

bool IsBelow(const std::string& path, const std::string& root) {
    if (root == "/") {
        return !path.empty() && path[0] == '/';
    }
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

void FillSizes(Drive& drive, bool sizeFromFileSystem) {
    struct statvfs info {};
    if (statvfs(drive.mountRoot.c_str(), &info) != 0) {
        return;
    }
    drive.freeBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (sizeFromFileSystem || !drive.sizeBytes) {
        drive.sizeBytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    }
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The call went out but its answer did not come back: the service may have done it or not.
bool AnswerLost(const Error& error) {
    return error.Is(SD_BUS_ERROR_NO_REPLY) || error.Is(SD_BUS_ERROR_TIMEOUT) ||
           error.Is(SD_BUS_ERROR_DISCONNECTED);
}

// True while any of `points` is in the mount table, and when the table cannot be read.
bool StillMounted(const std::vector<std::string>& points, const std::string& mountInfo) {
    const std::vector<std::string> table = MountPoints(mountInfo);
    if (table.empty()) {
        return true;
    }
    for (const std::string& point : points) {
        if (std::find(table.begin(), table.end(), point) != table.end()) {
            return true;
        }
    }
    return false;
}

DriveEjectOutcome OutcomeOf(const Error& error) {
    if (error.Is("org.freedesktop.UDisks2.Error.DeviceBusy")) {
        return DriveEjectOutcome::kBusy;
    }
    if (error.StartsWith("org.freedesktop.UDisks2.Error.NotAuthorized") ||
        error.Is(SD_BUS_ERROR_ACCESS_DENIED) || error.Is(SD_BUS_ERROR_AUTH_FAILED) ||
        error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) ||
        error.Is("org.freedesktop.UDisks2.Error.Cancelled")) {
        return DriveEjectOutcome::kRefused;
    }
    if (ServiceMissing(error)) {
        return DriveEjectOutcome::kNoService;
    }
    return DriveEjectOutcome::kFailed;
}

std::string DriveName(const Object& drive) {
    std::string name = drive.vendor;
    if (!drive.model.empty()) {
        name += (name.empty() ? "" : " ") + drive.model;
    }
    return name;
}

// The mounted file system whose mount point is `mountRoot` (the last one listed), or null.
const Object* MountedAt(const Objects& objects, const std::string& mountRoot) {
    const Object* mounted = nullptr;
    for (const Object& o : objects.list) {
        for (const std::string& point : o.mountPoints) {
            if (o.block && o.filesystem && point == mountRoot) {
                mounted = &o;
            }
        }
    }
    return mounted;
}

// Every mounted file system of the drive, not only the folder's: a second partition left
// mounted would make switching off fail or lose its data.
// The folder's own file system goes last, so that a failure on another one leaves it
// mounted and the program can go on working in it.
std::vector<const Object*> UnmountOrder(const Objects& objects, const Object& drive,
                                        const Object& mounted) {
    std::vector<const Object*> toUnmount;
    for (const Object& o : objects.list) {
        if (o.block && o.filesystem && o.blockDrive == drive.path && !o.mountPoints.empty() &&
            &o != &mounted) {
            toUnmount.push_back(&o);
        }
    }
    toUnmount.push_back(&mounted);
    return toUnmount;
}

// Unmounts each in turn; false, with the outcome and its detail in `result`, at the first one
// that stays mounted.
bool UnmountAll(sd_bus* bus, const std::vector<const Object*>& toUnmount,
                const std::string& mountInfo, DriveEjectResult& result) {
    for (const Object* o : toUnmount) {
        Error error;
        if (CallWithOptions(bus, o->path, kFilesystem, "Unmount", kUnmountTimeoutUsec, error) ||
            error.Is("org.freedesktop.UDisks2.Error.NotMounted")) {
            continue;
        }
        // The service may have ended or hung after unmounting: the mount table says what was
        // done, not the lost answer.
        if (AnswerLost(error)) {
            if (!StillMounted(o->mountPoints, mountInfo)) {
                continue;
            }
            result.outcome = DriveEjectOutcome::kNoAnswer;
            result.detail = error.Text();
            return false;
        }
        result.outcome = OutcomeOf(error);
        result.detail = error.Text();
        return false;
    }
    return true;
}

// With every file system unmounted, the drive is powered off, or ejected when it cannot be.
void SwitchOff(sd_bus* bus, const Object& drive, DriveEjectResult& result) {
    const char* method = drive.canPowerOff ? "PowerOff" : drive.ejectable ? "Eject" : nullptr;
    result.outcome = DriveEjectOutcome::kUnmounted;
    if (method != nullptr) {
        Error error;
        if (CallWithOptions(bus, drive.path, kDriveIface, method, kQueryTimeoutUsec * 6, error)) {
            result.outcome = DriveEjectOutcome::kPoweredOff;
        } else {
            result.detail = error.Text();
        }
    }
}

}  // namespace

std::string MountRootOf(const std::string& path, const std::string& mountInfo) {
    const std::string real = RealPath(path);
    if (real.empty()) {
        return {};
    }
    std::string best;
    for (const std::string& point : MountPoints(mountInfo)) {
        if (IsBelow(real, point) && point.size() >= best.size()) {
            best = point;
        }
    }
    return best;
}

std::vector<Drive> ListMediaMounts(const std::string& mountInfo) {
    std::vector<Drive> drives;
    std::set<std::string> seen;
    for (const std::string& point : MountPoints(mountInfo)) {
        const bool media = (point.starts_with("/media/") && point.size() > 7) ||
                           (point.starts_with("/run/media/") && point.size() > 11);
        if (!media || !seen.insert(point).second) {
            continue;
        }
        Drive drive;
        drive.mountRoot = point;
        drive.label = BaseName(point);
        FillSizes(drive, true);
        drives.push_back(std::move(drive));
    }
    return drives;
}

DriveList ListRemovableDrives(const std::string& mountInfo) {
    DriveList result;
    Bus bus = OpenSystemBus();
    const Objects objects = GetManagedObjects(bus.get());
    if (objects.query != Query::kOk) {
        result.drives = ListMediaMounts(mountInfo);
        return result;
    }
    result.fromUdisks = true;
    for (const Object& o : objects.list) {
        if (!o.block || !o.filesystem || o.hintIgnore || o.mountPoints.empty()) {
            continue;
        }
        const Object* drive = objects.Find(o.blockDrive);
        if (drive == nullptr || !IsRemovableDrive(*drive)) {
            continue;
        }
        for (const std::string& point : o.mountPoints) {
            Drive entry;
            entry.mountRoot = point;
            entry.label = o.label.empty() ? BaseName(point) : o.label;
            if (o.size != 0) {
                entry.sizeBytes = o.size;
            }
            FillSizes(entry, false);
            result.drives.push_back(std::move(entry));
        }
    }
    return result;
}

std::optional<MountedFileSystem> FileSystemAt(const std::string& mountRoot,
                                              const std::string& mountInfo) {
    MountedFileSystem found;
    found.mountRoot = mountRoot;
    Bus bus = OpenSystemBus();
    const Objects objects = GetManagedObjects(bus.get());
    if (objects.query == Query::kOk) {
        const Object* mounted = MountedAt(objects, mountRoot);
        if (mounted == nullptr) {
            return std::nullopt;
        }
        found.object = mounted->path;
        found.uuid = mounted->uuid;
        found.type = mounted->type;
        found.label = mounted->label;
    } else {
        const auto [device, type] = DeviceAndTypeAt(mountRoot, mountInfo);
        if (device.empty()) {
            return std::nullopt;
        }
        found.uuid = UuidOfDevice(device);
        found.type = type;
    }
    if (found.label.empty()) {
        found.label = BaseName(mountRoot);
    }
    return found;
}

DriveEjectResult EjectDriveAt(const std::string& mountRoot, const std::string& mountInfo,
                              bool fixedToo) {
    DriveEjectResult result;
    Bus bus = OpenSystemBus();
    const Objects objects = GetManagedObjects(bus.get());
    if (objects.query != Query::kOk) {
        result.outcome = objects.query == Query::kNoService ? DriveEjectOutcome::kNoService
                                                            : DriveEjectOutcome::kFailed;
        result.detail = objects.error;
        return result;
    }

    const Object* mounted = MountedAt(objects, mountRoot);
    const Object* drive = mounted != nullptr ? objects.Find(mounted->blockDrive) : nullptr;
    if (drive == nullptr || !IsRemovableDrive(*drive)) {
        result.outcome = DriveEjectOutcome::kNotRemovable;
        if (fixedToo && mounted != nullptr && UnmountAll(bus.get(), {mounted}, mountInfo, result)) {
            result.outcome = DriveEjectOutcome::kUnmounted;
        }
        return result;
    }
    result.drive = DriveName(*drive);
    if (UnmountAll(bus.get(), UnmountOrder(objects, *drive, *mounted), mountInfo, result)) {
        SwitchOff(bus.get(), *drive, result);
    }
    return result;
}

}  // namespace tunvale
