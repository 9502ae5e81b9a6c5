// The working folder of a session, held open: the file system as seen from it and the seed of
// its random draws. Every part of a session that reads or writes the folder is handed this one;
// nothing of it is process-wide, so two sessions on two folders work side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/files.h"

namespace tunvale {

class HeldFolder {
  public:
    // `folder` is the working folder, held open; `path` its name as the user gave it (for
    // messages and the eject). Files go through `files` when given (tests put a fake there),
    // else through the real file system relative to `folder`. `seed` fixes the seed of every
    // random draw (tests); without it each draw sequence takes the clock's.
    HeldFolder(FolderHandle folder, std::string path, FileSystem* files = nullptr,
               std::optional<std::uint32_t> seed = std::nullopt);
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // The open working folder, for the *at calls; -1 once it was let go (LetGo).
    int Fd() const { return folder_.get(); }
    const std::string& Path() const { return path_; }
    FileSystem& Files() { return *files_; }

    // The seed of a new draw sequence: the fixed one, or the clock's in seconds.
    std::uint32_t DrawSeed() const;

    // Closes the folder, so that nothing of this process keeps its file system busy (the
    // eject); Return opens it again by its name, only when that is still the very
    // same folder. False when it is not.
    void LetGo();
    [[nodiscard]] bool Return();

  private:
    FolderHandle folder_;
    std::string path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::unique_ptr<FileSystem> own_;
    FileSystem* files_;
    std::optional<std::uint32_t> seed_;
};

}  // namespace tunvale
