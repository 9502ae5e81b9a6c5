// A fresh session for a test: on the folder the test works in (the current folder, as a
// WorkFolder leaves it), or on any folder given, with the test's own file system when it has
// one. It speaks Japanese, the texts the tests compare, and reads its paths as UTF-8, unless the
// test asks for another code page or speech. Each test builds its own; nothing of one test's
// session reaches the next.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/session.h"
#include "app/working_folder.h"
#include "platform/file_system.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::testing {

// The seed tests fix unless they ask for the clock's.
inline constexpr std::uint32_t kTestSeed = 20240611u;

// A session on `folder`; nullptr when the folder cannot be opened (the test fails on it).
inline std::unique_ptr<app::Session> MakeSession(FileSystem* files = nullptr,
                                                 std::optional<std::uint32_t> seed = kTestSeed,
                                                 const char* folder = ".",
                                                 CodePage page = CodePage::Utf8,
                                                 const Speech& speech = Speech::Japanese()) {
    std::unique_ptr<app::Session> session;
    if (app::OpenWorkingFolder(folder, session, speech, page, files, seed) !=
        app::FolderOutcome::Opened) {
        return nullptr;
    }
    return session;
}

}  // namespace tunvale::testing
