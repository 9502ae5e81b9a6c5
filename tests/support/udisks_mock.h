// A private bus with a mocked udisks2 on it, standing in for the desktop's system bus: the
// drive tests add drives and file systems to it and read back what the program asked for.
// DBUS_SYSTEM_BUS_ADDRESS points at the private bus while the mock lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tunvale::testing {

class UdisksMock {
  public:
    // Starts the bus and, when `withService`, the mock service on it; check Ready().
    explicit UdisksMock(bool withService = true);
    ~UdisksMock();
    UdisksMock(const UdisksMock&) = delete;
    UdisksMock& operator=(const UdisksMock&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Failure() const { return failure_; }

    // Back to no drives and no events.
    void Reset();
    void AddDrive(const std::string& name, const std::string& connectionBus, bool removable,
                  bool canPowerOff, bool ejectable = true);
    void AddFilesystem(const std::string& name, const std::string& drive, const std::string& label,
                       std::uint64_t size, const std::vector<std::string>& mountPoints);
    // Makes Unmount of `name` answer with the D-Bus error `errorName` ("" for none).
    void SetUnmountError(const std::string& name, const std::string& errorName);
    // Makes Unmount of `name` answer nothing, as a service that ended or hung does, after
    // unmounting it (and a real mount at its mount point) when `unmount`, else doing nothing.
    void LoseUnmountAnswer(const std::string& name, bool unmount);
    // "unmount NAME", "poweroff NAME", "eject NAME" in call order.
    std::vector<std::string> Events();

  private:
    bool Call(const char* method, const char* signature, ...);

    bool ready_ = false;
    std::string failure_;
    std::string folder_;
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    pid_t busPid_ = -1;
    pid_t mockPid_ = -1;
};

}  // namespace tunvale::testing
