/*
 * Queries the udisks2 service over the system bus and calls methods on its objects.
 * GetManagedObjects decodes one reply in a single forward pass: ReadInterfaces walks the
 * interfaces of an object, and ReadProperty stores or skips each property value. The readers share
 * the message's one read position, so each must consume exactly its own value or the next read
 * goes wrong. Negative sd-bus results are handed up unchanged and mark the whole query as failed.
 */
#include "platform/udisks_bus.h"

#include <cerrno>
#include <cstring>

namespace tunvale::udisks {
namespace {

// Reads a variant whose contents have the one-letter type `type` into `out`; skips it when it
// holds anything else.
template <typename T>
int ReadVariant(sd_bus_message* m, char type, T* out) {
    const char contents[2] = {type, '\0'};
    char peeked = 0;
    const char* peekedContents = nullptr;
    int r = sd_bus_message_peek_type(m, &peeked, &peekedContents);
    // Zero means the container has no more values; it becomes an error because a property must
    // have one here.
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    // A value of another type is passed over without an error, and `out` keeps what it held.
    if (peekedContents == nullptr || std::strcmp(peekedContents, contents) != 0) {
        return sd_bus_message_skip(m, "v");
    }
    // For string types `out` receives a pointer into the message, valid only while the message
    // lives.
    return sd_bus_message_read(m, "v", contents, out);
}

int ReadString(sd_bus_message* m, char type, std::string& out) {
    const char* text = nullptr;
    // `text` stays null when the variant was skipped, so `out` is left alone; otherwise the string
    // is copied out of the message.
    const int r = ReadVariant(m, type, &text);
    if (r >= 0 && text != nullptr) {
        out = text;
    }
    return r;
}

int ReadBool(sd_bus_message* m, bool& out) {
    // sd-bus writes a boolean as an int, so it cannot read straight into a bool. A skipped variant
    // leaves 0 here and so sets `out` to false.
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
    // Two levels are opened, the variant and the outer array, and both must be closed again at the
    // end.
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
        // The bytes carry their terminator: "/mnt" arrives as 5 bytes and is kept as 4.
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

// Names are matched within their interface, so an equal name on another interface never fills a
// field. Every path consumes one variant.
int ReadProperty(sd_bus_message* m, std::string_view iface, std::string_view name, Object& o) {
    if (iface == kBlock) {
        if (name == "Drive")
            return ReadString(m, 'o', o.blockDrive);
        if (name == "IdLabel")
            return ReadString(m, 's', o.label);
        if (name == "IdUUID")
            return ReadString(m, 's', o.uuid);
        if (name == "IdType")
            return ReadString(m, 's', o.type);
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
    // An unwanted value still has to be passed, or leaving its dictionary entry would fail.
    return sd_bus_message_skip(m, "v");
}

}  // namespace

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
    // An error that was never set matches none of these names; GetManagedObjects tests for that
    // case separately.
    return error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           error.Is(SD_BUS_ERROR_NO_REPLY) || error.Is(SD_BUS_ERROR_DISCONNECTED);
}

bool IsRemovableDrive(const Object& drive) {
    // The bus is asked too because a USB hard disk may report neither flag. An object without the
    // drive interface is never removable.
    return drive.drive && (drive.removable || drive.mediaRemovable ||
                           drive.connectionBus == "usb" || drive.connectionBus == "sdio");
}

// a{sa{sv}}: the interfaces of one object with their properties.
int ReadInterfaces(sd_bus_message* m, Object& o) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) {
        return r;
    }
    // Entering gives 0 at the end of the array, which ends the loop, and a negative value on
    // failure.
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* iface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &iface)) < 0) {
            return r;
        }
        const std::string name(iface);
        // Flags are only ever added, as one object can carry several interfaces: a partition with
        // a file system sets both `block` and `filesystem`.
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
        // Closes the property array, then the interface's own entry, in the reverse of the order
        // they were opened.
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
        // Cleared so that `reply` cannot take over the call message as well, which `call` already
        // owns and would release a second time.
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
            // Made afresh for each entry, so no flag or property carries over from the object
            // before.
            Object o;
            if ((r = sd_bus_message_read(m, "o", &path)) < 0) {
                break;
            }
            o.path = path;
            if ((r = ReadInterfaces(m, o)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
                break;
            }
            // Taken before the push, so the size is the index the new object will get: 0 for the
            // first. An index stays valid when the list reallocates.
            objects.byPath[o.path] = objects.list.size();
            objects.list.push_back(std::move(o));
        }
    }
    // The loop ends with 0 after a full read. After a failure the list may still hold the objects
    // read so far, so callers must look at `query` first.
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
        // The zero is the number of entries: the dictionary is sent, but empty.
        r = sd_bus_message_append(call.get(), "a{sv}", 0);
    }
    if (r >= 0) {
        raw = nullptr;
        r = sd_bus_call(bus, call.get(), timeoutUsec, error.get(), &raw);
        // Holds the reply only to release it; its contents are not read.
        Message reply(raw);
    }
    // A failure before the call, such as in building the message, sets no error; this gives the
    // caller a name and text in every failing case.
    if (r < 0 && sd_bus_error_is_set(error.get()) == 0) {
        sd_bus_error_set_errno(error.get(), r);
    }
    return r >= 0;
}

}  // namespace tunvale::udisks
