// A stick image of a real stick file system mounted on a folder while the object lives: FAT32
// through fusefat, exFAT through exfat-fuse on a loop device, or either through the kernel's
// own driver with the options a desktop mounts a stick with. Mounting needs root, /dev/fuse
// or the kernel driver, and the Debian packages of the tools; mounted() tells, error() why not.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tunvale::testing {

enum class StickKind { FatFuse, ExfatFuse, VfatKernel, ExfatKernel };

// "fat32-fusefat", "exfat-fuse", "vfat-kernel", "exfat-kernel".
const char* StickKindName(StickKind kind);

// How GoogleTest shows a kind in test names and messages.
inline void PrintTo(StickKind kind, std::ostream* out) {
    *out << StickKindName(kind);
}

// Whether names beyond ASCII can be made on the stick (fusefat refuses them).
bool TakesJapaneseNames(StickKind kind);

class StickMount {
  public:
    // Makes an image of `megabytes` in `image` (formatted fresh) and mounts it on `folder`.
    StickMount(StickKind kind, std::string image, std::string folder, int megabytes = 64);
    ~StickMount();  // unmounts, frees the loop device
    StickMount(const StickMount&) = delete;
    StickMount& operator=(const StickMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

    // Unmounts and mounts the image again, so that what is read comes from the image and not
    // from a cache; false on failure.
    bool Remount();

  private:
    bool Mount();
    void Unmount();

    StickKind kind_;
    std::string image_;
    std::string folder_;
    std::string loop_;
    bool mounted_ = false;
    std::string error_;
};

// Runs a shell command line; its exit status, and both outputs in `output`.
int RunShell(const std::string& command, std::string* output = nullptr);

// A word quoted for the shell.
std::string ShellQuote(const std::string& word);

}  // namespace tunvale::testing
