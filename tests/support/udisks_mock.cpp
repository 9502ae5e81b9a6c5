/*
 * Starts a throwaway dbus-daemon in a temporary folder, runs python-dbusmock on it as a child
 * process and steers that mock with sd-bus. The constructor takes folder, daemon, environment
 * variable and mock in this order, since each step needs the one before, and leaves the outcome in
 * ready_ and failure_. The control methods then call the mock's own interface at address_, each
 * over a connection that it opens and closes itself. A call that fails is recorded as a test
 * failure. The destructor stops the mock before the bus it is connected to.
 */
#include "support/udisks_mock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef TUNVALE_TESTS_DIR
#error "TUNVALE_TESTS_DIR must name the tests folder"
#endif

extern char** environ;

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kPath = "/org/freedesktop/UDisks2";
constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";

// Returns the child's pid, or -1 when it could not be started. argv[0] must be a full path,
// because posix_spawn does not search PATH. The child inherits the environment as it is at this
// moment, so variables it needs must be set before.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // These pointers go into the strings of argv, which outlive the spawn call; the cast only
        // suits the parameter type.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits after the signal so that a child leaves no zombie. The check matters: -1 means "not
// started" here, but kill(-1) would signal every process the user may signal.
void Stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The caller owns the returned connection and must release it; on null there is nothing to
// release.
sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    // Being a bus client makes sd-bus open with the Hello call that a message bus expects first,
    // so it is set before the start.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Asks the bus daemon and not the mock, so it works before the mock is up. A failed call leaves
// `has` at 0 and counts as no owner.
bool HasOwner(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without the C literal
    // An int, not a bool: sd-bus writes a "b" value as an int.
    int has = 0;
    const int r =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kService);
    if (r >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
}

}  // namespace

UdisksMock::UdisksMock(bool withService) {
    std::string pattern = (fs::temp_directory_path() / "tunvale-bus-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        failure_ = "cannot make a folder for the bus";
        return;
    }
    folder_ = pattern;
    address_ = "unix:path=" + folder_ + "/bus";
    // The session configuration: no policy file of the system bus is needed to own a name.
    const std::string start =
        "/usr/bin/dbus-daemon --config-file=/usr/share/dbus-1/session.conf"
        " --address=" +
        address_ + " --fork --print-pid";
    // With --fork the command prints the daemon's pid and exits while the daemon runs on, so
    // pclose does not wait for the bus to end.
    if (FILE* out = popen(start.c_str(), "r")) {
        if (std::fscanf(out, "%d", &busPid_) != 1) {
            busPid_ = -1;
        }
        pclose(out);
    }
    if (busPid_ <= 0) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    // Must come before the mock is spawned: with --system it looks up the system bus, and the
    // inherited variable leads it to the private one.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (!withService) {
        ready_ = true;
        return;
    }
    // Debian's interpreter: the one on the path may be another build without dbusmock.
    mockPid_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                      TUNVALE_TESTS_DIR "/support/udisks2_mock.py"});
    sd_bus* bus = Connect(address_);
    // Python needs time to start and claim the name, so the loop asks every 50 ms for up to 20 s,
    // about 400 times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bus != nullptr && mockPid_ > 0 && !HasOwner(bus) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked once more, so that a name claimed during the last sleep still counts.
    ready_ = bus != nullptr && HasOwner(bus);
    sd_bus_flush_close_unref(bus);
    if (!ready_) {
        failure_ = "the udisks2 mock did not come up (is python3-dbusmock installed?)";
    }
}

UdisksMock::~UdisksMock() {
    Stop(mockPid_);
    Stop(busPid_);
    if (hadPreviousAddress_) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// The signature tells sd-bus how to read the variable arguments: "sb" takes a C string and an int.
// The compiler does not check them, so both must be changed together.
bool UdisksMock::Call(const char* method, const char* signature, ...) {
    sd_bus* bus = Connect(address_);
    if (bus == nullptr) {
        ADD_FAILURE() << "cannot reach the private bus";
        return false;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without the C literal
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kMockIface, method);
    if (r >= 0) {
        va_list args;
        va_start(args, signature);
        r = sd_bus_message_appendv(call, signature, args);
        va_end(args);
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, 0, &error, &reply);
    }
    if (r < 0) {
        // error.message stays null when the failure came before any D-Bus error was filled in,
        // such as while building the message.
        ADD_FAILURE() << method << ": " << (error.message ? error.message : "call failed");
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

void UdisksMock::Reset() {
    Call("Reset", "");
}

void UdisksMock::AddDrive(const std::string& name, const std::string& connectionBus, bool removable,
                          bool canPowerOff, bool ejectable) {
    Call("AddDrive", "ssbbb", name.c_str(), connectionBus.c_str(), removable ? 1 : 0,
         canPowerOff ? 1 : 0, ejectable ? 1 : 0);
}

// Builds its message by hand, since the number of mount points is known only at run time. The body
// ends up as "ssstas"; with no mount points an empty array is still sent.
void UdisksMock::AddFilesystem(const std::string& name, const std::string& drive,
                               const std::string& label, std::uint64_t size,
                               const std::vector<std::string>& mountPoints) {
    sd_bus* bus = Connect(address_);
    ASSERT_NE(bus, nullptr);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without the C literal
    int r =
        sd_bus_message_new_method_call(bus, &call, kService, kPath, kMockIface, "AddFilesystem");
    if (r >= 0) {
        r = sd_bus_message_append(call, "ssst", name.c_str(), drive.c_str(), label.c_str(),
                                  static_cast<std::uint64_t>(size));
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(call, 'a', "s");
    }
    // Once r is negative the remaining steps are skipped, down to the cleanup that success and
    // failure share.
    for (const std::string& point : mountPoints) {
        if (r >= 0) {
            r = sd_bus_message_append(call, "s", point.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(call);
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, 0, &error, &reply);
    }
    EXPECT_GE(r, 0) << "AddFilesystem: " << (error.message ? error.message : "call failed");
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

void UdisksMock::SetUnmountError(const std::string& name, const std::string& errorName) {
    Call("SetUnmountError", "ss", name.c_str(), errorName.c_str());
}

void UdisksMock::LoseUnmountAnswer(const std::string& name, bool unmount) {
    Call("LoseUnmountAnswer", "sb", name.c_str(), unmount ? 1 : 0);
}

std::vector<std::string> UdisksMock::Events() {
    std::vector<std::string> events;
    sd_bus* bus = Connect(address_);
    if (bus == nullptr) {
        ADD_FAILURE() << "cannot reach the private bus";
        return events;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without the C literal
    char** list = nullptr;
    if (sd_bus_call_method(bus, kService, kPath, kMockIface, "Events", &error, &reply, "") >= 0 &&
        sd_bus_message_read_strv(reply, &list) >= 0) {
        // read_strv hands over both the strings and the array, so each is freed here after
        // copying.
        for (char** item = list; item != nullptr && *item != nullptr; ++item) {
            events.emplace_back(*item);
            std::free(*item);
        }
        std::free(list);
    } else {
        ADD_FAILURE() << "Events: " << (error.message ? error.message : "call failed");
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return events;
}

}  // namespace tunvale::testing
