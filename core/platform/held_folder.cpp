/*
 * Holds a folder open through a handle and remembers its device and inode numbers, read once at
 * construction. After LetGo gives the handle up, Return opens the path again and compares those
 * numbers, so a different folder now found under the same path is refused.
 */
#include "platform/held_folder.h"

#include <sys/stat.h>

#include <utility>

#include "platform/random.h"

namespace tunvale {

namespace {

bool IdentityOf(int folder, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (folder < 0 || ::fstat(folder, &st) != 0) {
        return false;
    }
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

}  // namespace

HeldFolder::HeldFolder(FolderHandle folder, std::string path, FileSystem* files,
                       std::optional<std::uint32_t> seed)
    : folder_(std::move(folder)), path_(std::move(path)), seed_(seed) {
    IdentityOf(folder_.get(), device_, inode_);
    if (files == nullptr) {
        own_ = MakeFolderFiles(folder_.get());
        files = own_.get();
    }
    files_ = files;
}

HeldFolder::~HeldFolder() = default;

std::uint32_t HeldFolder::DrawSeed() const {
    return seed_ ? *seed_ : ClockSeed();
}

void HeldFolder::LetGo() {
    folder_ = FolderHandle();
}

bool HeldFolder::Return() {
    FolderHandle again(OpenFolder(path_.c_str()));
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!IdentityOf(again.get(), device, inode) || device != device_ || inode != inode_) {
        return false;
    }
    folder_ = std::move(again);
    // The object in own_ was made from the old descriptor, so it is built anew and files_ follows
    // it; a reference taken from Files() before this no longer holds.
    if (own_ != nullptr) {
        own_ = MakeFolderFiles(folder_.get());
        files_ = own_.get();
    }
    return true;
}

}  // namespace tunvale
