// The commands of tunvale-cli. Each works in the current working directory (the stick's
// folder), on the same korvex.ini, song list and qMp3 as the window, and returns the exit
// status: 0 success, 1 the operation failed, 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace tunvale::cli {

enum ExitStatus : int { kOk = 0, kFailed = 1, kUsage = 2 };

using Args = std::vector<std::string>;

int Fill(const Args& args);
int List(const Args& args);
int Status(const Args& args);
int Reset(const Args& args);
int Exclude(const Args& args);
int Create(const Args& args);
int Add(const Args& args);
int Maintain(const Args& args);
int Length(const Args& args);

// Writes a usage error to standard error and returns kUsage.
int UsageError(const std::string& message);

extern const char* const kHelpText;

}  // namespace tunvale::cli
