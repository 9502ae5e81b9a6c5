/*
 * Turns wake-up signals into a list of mounts that came and went. The signal handler only sets
 * woken_; Wait runs the bus until that flag is set or the timeout ends, and Look then compares a
 * fresh snapshot of the service's objects with known_, which it replaces. A failure to connect, to
 * subscribe or to keep the bus is stored in problem_, after which Wait returns no changes at once.
 */
#include "platform/mount_watch.h"

#include <cerrno>
#include <cstring>

#include "platform/udisks_bus.h"

namespace tunvale {

struct MountWatch::Bus {
    udisks::Bus bus;
    sd_bus_slot* match = nullptr;
};

namespace {

// Any signal of the service: a mount, an unmount, a device come or gone. What it says is read
// from the service's objects afterwards, so that no signal has to be understood on its own.
int Woken(sd_bus_message* /*message*/, void* userdata, sd_bus_error* /*error*/) {
    *static_cast<bool*>(userdata) = true;
    // Zero lets sd-bus go on to its other handlers.
    return 0;
}

std::map<std::string, MountedFileSystem> Mounted(sd_bus* bus) {
    std::map<std::string, MountedFileSystem> mounted;
    const udisks::Objects objects = udisks::GetManagedObjects(bus);
    for (const udisks::Object& o : objects.list) {
        if (!o.block || !o.filesystem || o.hintIgnore) {
            continue;
        }
        // A file system mounted at two folders gives two entries with the same object path.
        for (const std::string& point : o.mountPoints) {
            MountedFileSystem fs;
            fs.object = o.path;
            fs.uuid = o.uuid;
            fs.type = o.type;
            fs.mountRoot = point;
            fs.label = o.label;
            // Without a label the last part of the mount folder stands in: "/media/usb/STICK"
            // gives "STICK".
            if (fs.label.empty()) {
                const std::size_t slash = point.find_last_of('/');
                fs.label = slash == std::string::npos ? point : point.substr(slash + 1);
            }
            mounted[point] = std::move(fs);
        }
    }
    return mounted;
}

}  // namespace

MountWatch::MountWatch() : bus_(new Bus) {
    bus_->bus = udisks::OpenSystemBus();
    if (!bus_->bus) {
        problem_ = "no system bus";
        return;
    }
    const std::string rule = std::string("type='signal',sender='") + udisks::kService + "'";
    // Subscribed before the first snapshot is taken: a mount that happens between the two still
    // wakes the next Wait.
    const int r = sd_bus_add_match(bus_->bus.get(), &bus_->match, rule.c_str(), Woken, &woken_);
    if (r < 0) {
        problem_ = std::string("cannot follow the disk service: ") + std::strerror(-r);
        return;
    }
    known_ = Mounted(bus_->bus.get());
}

MountWatch::~MountWatch() {
    if (bus_ != nullptr) {
        sd_bus_slot_unref(bus_->match);
        delete bus_;
    }
}

MountChanges MountWatch::Look() {
    MountChanges changes;
    std::map<std::string, MountedFileSystem> now = Mounted(bus_->bus.get());
    for (const auto& [point, fs] : now) {
        const auto was = known_.find(point);
        // The object is compared too, so another device on the same folder between two looks
        // counts as one unmounted and one mounted.
        if (was == known_.end() || was->second.object != fs.object) {
            changes.mounted.push_back(fs);
        }
    }
    for (const auto& [point, fs] : known_) {
        const auto is = now.find(point);
        if (is == now.end() || is->second.object != fs.object) {
            changes.unmounted.push_back(fs);
        }
    }
    known_ = std::move(now);
    return changes;
}

MountChanges MountWatch::Wait(std::chrono::milliseconds timeout) {
    if (!problem_.empty()) {
        return {};
    }
    sd_bus* bus = bus_->bus.get();
    // Everything already received first; then wait for more only when there was nothing.
    int r = 0;
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r >= 0 && !woken_) {
        // sd-bus counts in microseconds: 250 ms become 250000.
        r = sd_bus_wait(bus, static_cast<std::uint64_t>(timeout.count()) * 1000);
        while (r >= 0 && (r = sd_bus_process(bus, nullptr)) > 0) {
        }
    }
    // An interrupted wait is no loss of the bus; the next call simply waits again.
    if (r < 0 && r != -EINTR) {
        problem_ = std::string("the system bus was lost: ") + std::strerror(-r);
        return {};
    }
    if (!woken_) {
        return {};
    }
    // Cleared before the look, so that a signal handled later asks for a look of its own.
    woken_ = false;
    return Look();
}

}  // namespace tunvale
