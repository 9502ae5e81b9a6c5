// A fresh session for a test: on the folder the test works in (the current folder, as a
// WorkFolder leaves it), or on any folder given, with the test's own file system when it has
// one. Each test builds its own; nothing of one test's session reaches the next.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/session.h"
#include "app/working_folder.h"
#include "platform/file_system.h"

namespace tunvale::testing {

// The seed tests fix unless they ask for the clock's.
inline constexpr std::uint32_t kTestSeed = 20240611u;

// A session on `folder`; nullptr when the folder cannot be opened (the test fails on it).
inline std::unique_ptr<app::Session> MakeSession(FileSystem* files = nullptr,
                                                 std::optional<std::uint32_t> seed = kTestSeed,
                                                 const char* folder = ".") {
    std::unique_ptr<app::Session> session;
    if (app::OpenWorkingFolder(folder, session, files, seed) != app::FolderOutcome::Opened) {
        return nullptr;
    }
    return session;
}

}  // namespace tunvale::testing
