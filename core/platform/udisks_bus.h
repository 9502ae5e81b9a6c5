// udisks2 on the system bus as the platform speaks it: the bus and its messages, and the
// objects the service tells of (block devices, their file systems and drives), read as far as
// this program needs them. Internal to the platform layer.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunvale::udisks {

inline constexpr const char* kService = "org.freedesktop.UDisks2";
inline constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
inline constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";

// Flushing a full write cache to a slow stick can take minutes; the bus's default 25 s would
// report a failure while the unmount goes on.
inline constexpr std::uint64_t kUnmountTimeoutUsec = 10ull * 60 * 1000 * 1000;
inline constexpr std::uint64_t kQueryTimeoutUsec = 10ull * 1000 * 1000;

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

// The system bus (DBUS_SYSTEM_BUS_ADDRESS where set), or null.
Bus OpenSystemBus();

// The service is not there to answer (not running, not on the bus, the bus gone).
bool ServiceMissing(const Error& error);

// What the disk service tells about one of its objects, as far as this program needs it.
struct Object {
    std::string path;
    bool block = false;
    bool filesystem = false;
    bool drive = false;
    std::string blockDrive;
    std::string label;
    std::string uuid;  // IdUUID
    std::string type;  // IdType: vfat, exfat, ext4 ...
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

bool IsRemovableDrive(const Object& drive);

// Reads a{sa{sv}}, the interfaces of one object with their properties, into `o`.
int ReadInterfaces(sd_bus_message* m, Object& o);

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

// Every object of the service, with the interfaces and properties this program reads.
Objects GetManagedObjects(sd_bus* bus);

// Calls `method` of the object `path` with an empty options dictionary; true on success.
bool CallWithOptions(sd_bus* bus, const std::string& path, const char* iface, const char* method,
                     std::uint64_t timeoutUsec, Error& error);

}  // namespace tunvale::udisks
