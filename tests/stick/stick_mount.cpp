/*
 * Makes a fresh file system image, mounts it on a folder and takes it down again, all by running
 * the system's tools through the shell. The constructor formats the image and calls Mount; a
 * failure leaves mounted_ false and the reason in error_ instead of throwing. Kinds other than
 * fusefat go through a loop device, kept in loop_ from the first Mount until Unmount, so Remount
 * uses the same one again. Mounting and unmounting finish a little late, which is why those steps
 * are repeated or polled with short sleeps.
 */
#include "stick_mount.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tunvale::testing {

const char* StickKindName(StickKind kind) {
    switch (kind) {
        case StickKind::FatFuse:
            return "fat32-fusefat";
        case StickKind::ExfatFuse:
            return "exfat-fuse";
        case StickKind::VfatKernel:
            return "vfat-kernel";
        case StickKind::ExfatKernel:
            return "exfat-kernel";
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets the
    // compiler warn when a new kind has no name.
    return "?";
}

bool TakesJapaneseNames(StickKind kind) {
    return kind != StickKind::FatFuse;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

int RunShell(const std::string& command, std::string* output) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    std::string text;
    std::size_t got = 0;
    // Read to the end before pclose, even when the caller wants no output, so that a command with
    // much to say is not stopped by a full pipe.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), got);
    }
    const int raw = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    // -1 stands for a command ended by a signal, or above for a pipe that could not be opened; it
    // cannot be mistaken for an exit status, which is 0 to 255.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

StickMount::StickMount(StickKind kind, std::string image, std::string folder, int megabytes)
    : kind_(kind), image_(std::move(image)), folder_(std::move(folder)) {
    // An error here is not reported by itself: without the folder the mount below fails and fills
    // error_.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const bool fat = kind_ == StickKind::FatFuse || kind_ == StickKind::VfatKernel;
    // FAT32 is forced because mkfs.vfat would choose a smaller FAT type for an image of, say, 64
    // MB.
    const std::string format = fat ? "mkfs.vfat -F 32 -n STICK " + ShellQuote(image_)
                                   : "mkfs.exfat -L STICK " + ShellQuote(image_);
    std::string output;
    // The old image is removed first, so truncate makes a new file of the full size that reads as
    // zeros. The && chain stops at the first step that fails.
    if (RunShell("rm -f " + ShellQuote(image_) + " && truncate -s " + std::to_string(megabytes) +
                     "M " + ShellQuote(image_) + " && " + format,
                 &output) != 0) {
        error_ = "cannot make the image: " + output;
        return;
    }
    mounted_ = Mount();
}

StickMount::~StickMount() {
    Unmount();
}

// Sets error_ on failure but leaves mounted_ to its callers.
bool StickMount::Mount() {
    std::string output;
    const std::string dir = ShellQuote(folder_);
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    int status = -1;
    switch (kind_) {
        case StickKind::FatFuse:
            // fusefat talks about the image on its standard output; it is not wanted here.
            status = RunShell("fusefat -o rw+ " + ShellQuote(image_) + " " + dir + " >/dev/null",
                              &output);
            break;
        case StickKind::ExfatFuse:
        case StickKind::ExfatKernel:
        case StickKind::VfatKernel: {
            std::string device;
            // Empty on the first mount only; a remount finds the device still attached and must
            // not attach a second one to the same image.
            if (loop_.empty()) {
                if (RunShell("losetup -f --show " + ShellQuote(image_), &device) != 0) {
                    error_ = "no loop device: " + device;
                    return false;
                }
                // losetup ends the name with a newline, which ShellQuote would otherwise keep as
                // part of the device's name.
                while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) {
                    device.pop_back();
                }
                loop_ = device;
            }
            if (kind_ == StickKind::ExfatFuse) {
                status = RunShell("mount.exfat-fuse " + ShellQuote(loop_) + " " + dir, &output);
            } else if (kind_ == StickKind::VfatKernel) {
                // FAT and exFAT store no owners, so uid and gid give the files to the user running
                // the tests.
                status = RunShell("mount -t vfat -o uid=" + uid + ",gid=" + gid +
                                      ",shortname=mixed,utf8=1,showexec,flush " +
                                      ShellQuote(loop_) + " " + dir,
                                  &output);
            } else {
                status = RunShell("mount -t exfat -o uid=" + uid + ",gid=" + gid +
                                      ",iocharset=utf8,errors=remount-ro " + ShellQuote(loop_) +
                                      " " + dir,
                                  &output);
            }
            break;
        }
    }
    if (status != 0) {
        error_ = std::string("cannot mount ") + StickKindName(kind_) + ": " + output;
        return false;
    }
    // A FUSE daemon answers a moment after the mount call returns.
    for (int i = 0; i < 50; ++i) {
        if (RunShell("mountpoint -q " + dir) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = std::string("the ") + StickKindName(kind_) + " mount did not appear";
    return false;
}

// Can be called after a failed or partial setup, since the mount and the loop device are each
// checked on their own. The file system goes first, because the device stays in use while it is
// mounted.
void StickMount::Unmount() {
    if (mounted_) {
        const std::string dir = ShellQuote(folder_);
        // A daemon still busy writing refuses for a moment; a lazy unmount is the last resort.
        for (int i = 0; i < 20 && RunShell("umount " + dir) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Asks the system rather than the loop above, which does not tell whether its last try
        // succeeded.
        if (RunShell("mountpoint -q " + dir) == 0) {
            RunShell("umount -l " + dir);
        }
        mounted_ = false;
    }
    if (!loop_.empty()) {
        // exfat-fuse lets go of the device a moment after the unmount.
        for (int i = 0; i < 20 && RunShell("losetup -d " + ShellQuote(loop_)) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        loop_.clear();
    }
}

// Keeps the loop device, unlike Unmount. If mounting fails, mounted_ stays false and the
// destructor still frees the device.
bool StickMount::Remount() {
    if (mounted_) {
        const std::string dir = ShellQuote(folder_);
        for (int i = 0; i < 20 && RunShell("umount " + dir) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        mounted_ = false;
    }
    // fusefat writes its image only through the daemon, which is gone once unmounted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mounted_ = Mount();
    return mounted_;
}

}  // namespace tunvale::testing
