// The world a stateful sequence works on: a stick folder and music collections in a tmpfs, the
// command-line program's commands run in this process as a new process would run them (each on
// a session of its own), a file system that can be pulled out in the middle of a save or a
// copy, and the reference model of the song list that every step is checked against.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/pass_through_file_system.h"

namespace tunvale::stateful {

// One song as the list records it.
struct Song {
    std::uint16_t state = 0;
    std::uint16_t number = 0;
    std::string path;  // stored form (every separator written twice)
    std::uint32_t size = 0;

    bool operator==(const Song&) const = default;
};

using SongVector = std::vector<Song>;

// Where a pulled stick cuts a command short, and how far the cut operation got.
enum class CutAt { ListSave, SettingsSave, Copy };
enum class CutKind {
    Nothing,          // the operation had not begun
    PartialTemp,      // the temporary file holds part of the new contents
    WholeTemp,        // the temporary file is whole and synced; the rename never happened
    WholeTempNoFile,  // the new file whole under its name for that, the old one put aside
    Done,             // the operation is complete; the process never learnt it
};

struct Cut {
    CutAt at = CutAt::ListSave;
    int ordinal = 1;  // the how-many-th operation of that kind is cut (from 1)
    CutKind kind = CutKind::Nothing;
};

// The real file system until a cut fires; then the stick is gone and everything fails.
// `stick` is the real file system of the stick's folder, `folder` that folder held open: what
// a cut leaves behind is written there, whatever the process's current folder.
class PullableStick : public PassThroughFileSystem {
  public:
    PullableStick(std::optional<Cut> cut, FileSystem& stick, int folder)
        : PassThroughFileSystem(stick), cut_(cut), folder_(folder) {}

    bool pulled() const { return pulled_; }
    // The command proper begins: cuts and the list save are counted from here on.
    void StartCommand() {
        listSaves_ = settingsSaves_ = copies_ = 0;
        listSave_.reset();
        armed_ = true;
    }
    // The contents of the last song list save asked for (whole or cut), if any.
    const std::optional<std::string>& listSave() const { return listSave_; }
    // Runs once, inside the first copy a run asks for (the run then holds the stick).
    void InsideFirstCopy(void (*hook)(void*), void* context) {
        hook_ = hook;
        hookContext_ = context;
    }

    bool Exists(const char* path) override;
    bool NameTaken(const char* path) override;
    long long FileSize(const char* path) override;
    bool CopyNoOverwrite(const char* from, const char* to) override;
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override;
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override;
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override;
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override;
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override;
    bool RemoveFile(const char* path) override;
    bool IsPlainFolder(const char* path) override;

  private:
    bool Fires(CutAt at);

    std::optional<Cut> cut_;
    int folder_;
    bool armed_ = false;
    bool pulled_ = false;
    int listSaves_ = 0;
    int settingsSaves_ = 0;
    int copies_ = 0;
    std::optional<std::string> listSave_;
    void (*hook_)(void*) = nullptr;
    void* hookContext_ = nullptr;
};

}  // namespace tunvale::stateful
