// A process of tunvale-cli: a fresh one in this process, as a command's session starts, or the
// real program as a second process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "platform/file_system.h"
#include "settings/ini_file.h"
#include "support/test_session.h"

namespace tunvale::stateful {

// What a new tunvale-cli process holds when its command begins: a session of its own on the
// stick (through `files` when given), the working folder's lock (the previous command's session
// is gone and has let its own go) and the settings it has just read, which settles leftover
// saves under that lock.
std::unique_ptr<app::Session> FreshProcess(const std::string& stick, FileSystem* files = nullptr,
                                           std::uint32_t seed = testing::kTestSeed);

// The settings file as it is on the stick.
IniFile SettingsOnStick(const std::string& stick);

// Standard output and error of a command, caught in a file while it runs.
class Captured {
  public:
    explicit Captured(const std::string& file);
    ~Captured() { Release(); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    // Gives standard output and error back; what was caught.
    std::string Release();

  private:
    std::string file_;
    int out_ = -1;
    int err_ = -1;
};

// The real tunvale-cli, run to its end; its exit status (-1 when it did not exit).
int RunCliProcess(const std::vector<std::string>& args, const std::string& output);

}  // namespace tunvale::stateful
