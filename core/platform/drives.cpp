#include "platform/drives.h"

#include <sys/statvfs.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

namespace tunvale {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";

// Flushing a full write cache to a slow stick can take minutes; the bus's default 25 s would
// report a failure while the unmount goes on.
constexpr std::uint64_t kUnmountTimeoutUsec = 10ull * 60 * 1000 * 1000;
constexpr std::uint64_t kQueryTimeoutUsec = 10ull * 1000 * 1000;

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

// ---- the bus -------------------------------------------------------------------------------

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class Error {
  public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    sd_bus_error* get() { return &error_; }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
    bool StartsWith(std::string_view prefix) const {
        return error_.name != nullptr && std::string_view(error_.name).starts_with(prefix);
    }
    std::string Text() const {
        if (error_.message != nullptr && error_.message[0] != '\0') {
            return error_.message;
        }
        return error_.name != nullptr ? error_.name : "";
    }

  private:
    // SD_BUS_ERROR_NULL is a C compound literal; the same empty error in C++.
    sd_bus_error error_{nullptr, nullptr, 0};
};

Bus OpenSystemBus() {
    sd_bus* bus = nullptr;
    // Honours DBUS_SYSTEM_BUS_ADDRESS, as every client of the system bus does.
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;
    }
    // A desktop's policy may ask the user before unmounting; let it.
    sd_bus_set_allow_interactive_authorization(bus, 1);
    return Bus(bus);
}

bool ServiceMissing(const Error& error) {
    return error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           error.Is(SD_BUS_ERROR_NO_REPLY) || error.Is(SD_BUS_ERROR_DISCONNECTED);
}

// What the disk service tells about one of its objects, as far as this program needs it.
struct Object {
    std::string path;
    bool block = false;
    bool filesystem = false;
    bool drive = false;
    std::string blockDrive;
    std::string label;
    std::uint64_t size = 0;
    bool hintIgnore = false;
    std::vector<std::string> mountPoints;
    bool removable = false;
    bool mediaRemovable = false;
    bool canPowerOff = false;
    bool ejectable = false;
    std::string connectionBus;
    std::string vendor;
    std::string model;
};

bool IsRemovableDrive(const Object& drive) {
    return drive.drive && (drive.removable || drive.mediaRemovable ||
                           drive.connectionBus == "usb" || drive.connectionBus == "sdio");
}

// Reads a variant whose contents have the one-letter type `type` into `out`; skips it when it
// holds anything else.
template <typename T>
int ReadVariant(sd_bus_message* m, char type, T* out) {
    const char contents[2] = {type, '\0'};
    char peeked = 0;
    const char* peekedContents = nullptr;
    int r = sd_bus_message_peek_type(m, &peeked, &peekedContents);
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    if (peekedContents == nullptr || std::strcmp(peekedContents, contents) != 0) {
        return sd_bus_message_skip(m, "v");
    }
    return sd_bus_message_read(m, "v", contents, out);
}

int ReadString(sd_bus_message* m, char type, std::string& out) {
    const char* text = nullptr;
    const int r = ReadVariant(m, type, &text);
    if (r >= 0 && text != nullptr) {
        out = text;
    }
    return r;
}

int ReadBool(sd_bus_message* m, bool& out) {
    int value = 0;
    const int r = ReadVariant(m, 'b', &value);
    if (r >= 0) {
        out = value != 0;
    }
    return r;
}

// MountPoints: an array of NUL-terminated byte strings.
int ReadMountPoints(sd_bus_message* m, std::vector<std::string>& out) {
    char peeked = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &peeked, &contents);
    if (r <= 0 || contents == nullptr || std::strcmp(contents, "aay") != 0) {
        return r < 0 ? r : sd_bus_message_skip(m, "v");
    }
    if ((r = sd_bus_message_enter_container(m, 'v', "aay")) < 0 ||
        (r = sd_bus_message_enter_container(m, 'a', "ay")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &bytes, &size)) < 0) {
            return r;
        }
        std::string point(static_cast<const char*>(bytes), size);
        while (!point.empty() && point.back() == '\0') {
            point.pop_back();
        }
        if (!point.empty()) {
            out.push_back(point);
        }
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

int ReadProperty(sd_bus_message* m, std::string_view iface, std::string_view name, Object& o) {
    if (iface == kBlock) {
        if (name == "Drive")
            return ReadString(m, 'o', o.blockDrive);
        if (name == "IdLabel")
            return ReadString(m, 's', o.label);
        if (name == "Size")
            return ReadVariant(m, 't', &o.size);
        if (name == "HintIgnore")
            return ReadBool(m, o.hintIgnore);
    } else if (iface == kFilesystem) {
        if (name == "MountPoints")
            return ReadMountPoints(m, o.mountPoints);
    } else if (iface == kDriveIface) {
        if (name == "Removable")
            return ReadBool(m, o.removable);
        if (name == "MediaRemovable")
            return ReadBool(m, o.mediaRemovable);
        if (name == "CanPowerOff")
            return ReadBool(m, o.canPowerOff);
        if (name == "Ejectable")
            return ReadBool(m, o.ejectable);
        if (name == "ConnectionBus")
            return ReadString(m, 's', o.connectionBus);
        if (name == "Vendor")
            return ReadString(m, 's', o.vendor);
        if (name == "Model")
            return ReadString(m, 's', o.model);
    }
    return sd_bus_message_skip(m, "v");
}

// a{sa{sv}}: the interfaces of one object with their properties.
int ReadInterfaces(sd_bus_message* m, Object& o) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* iface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &iface)) < 0) {
            return r;
        }
        const std::string name(iface);
        o.block |= name == kBlock;
        o.filesystem |= name == kFilesystem;
        o.drive |= name == kDriveIface;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
            return r;
        }
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* property = nullptr;
            if ((r = sd_bus_message_read(m, "s", &property)) < 0 ||
                (r = ReadProperty(m, name, property, o)) < 0 ||
                (r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

enum class Query { kOk, kNoService, kFailed };

struct Objects {
    Query query = Query::kFailed;
    std::string error;
    std::vector<Object> list;
    std::map<std::string, std::size_t> byPath;

    const Object* Find(const std::string& path) const {
        const auto found = byPath.find(path);
        return found == byPath.end() ? nullptr : &list[found->second];
    }
};

Objects GetManagedObjects(sd_bus* bus) {
    Objects objects;
    if (bus == nullptr) {
        objects.query = Query::kNoService;
        return objects;
    }
    Message call;
    Message reply;
    Error error;
    sd_bus_message* raw = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &raw, kService, kManagerPath,
                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    call.reset(raw);
    if (r >= 0) {
        raw = nullptr;
        r = sd_bus_call(bus, call.get(), kQueryTimeoutUsec, error.get(), &raw);
        reply.reset(raw);
    }
    if (r < 0) {
        // No bus at all reads as no service: there is nothing to ask.
        objects.query = ServiceMissing(error) || sd_bus_error_is_set(error.get()) == 0
                            ? Query::kNoService
                            : Query::kFailed;
        objects.error = error.Text();
        return objects;
    }
    sd_bus_message* m = reply.get();
    if ((r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}")) >= 0) {
        while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
            const char* path = nullptr;
            Object o;
            if ((r = sd_bus_message_read(m, "o", &path)) < 0) {
                break;
            }
            o.path = path;
            if ((r = ReadInterfaces(m, o)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
                break;
            }
            objects.byPath[o.path] = objects.list.size();
            objects.list.push_back(std::move(o));
        }
    }
    if (r < 0) {
        objects.query = Query::kFailed;
        objects.error = std::strerror(-r);
        return objects;
    }
    objects.query = Query::kOk;
    return objects;
}

// Calls `method` with an empty options dictionary; true on success.
bool CallWithOptions(sd_bus* bus, const std::string& path, const char* iface, const char* method,
                     std::uint64_t timeoutUsec, Error& error) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, path.c_str(), iface, method);
    Message call(raw);
    if (r >= 0) {
        r = sd_bus_message_append(call.get(), "a{sv}", 0);
    }
    if (r >= 0) {
        raw = nullptr;
        r = sd_bus_call(bus, call.get(), timeoutUsec, error.get(), &raw);
        Message reply(raw);
    }
    if (r < 0 && sd_bus_error_is_set(error.get()) == 0) {
        sd_bus_error_set_errno(error.get(), r);
    }
    return r >= 0;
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

DriveEjectResult EjectDriveAt(const std::string& mountRoot, const std::string& mountInfo) {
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
        return result;
    }
    result.drive = DriveName(*drive);
    if (UnmountAll(bus.get(), UnmountOrder(objects, *drive, *mounted), mountInfo, result)) {
        SwitchOff(bus.get(), *drive, result);
    }
    return result;
}

}  // namespace tunvale
