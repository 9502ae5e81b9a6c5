// The commands of tunvale-cli. Each works in the session's folder (the stick's), on the same
// korvex.ini, song list and qMp3 as the window, and returns the exit status: 0 success, 1 the
// operation failed, 2 a usage error.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/fill_run.h"
#include "app/session.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::cli {

enum ExitStatus : int { kOk = 0, kFailed = 1, kUsage = 2 };

using Args = std::vector<std::string>;

int Fill(app::Session& session, const Args& args);
int List(app::Session& session, const Args& args);
int Status(app::Session& session, const Args& args);
int Reset(app::Session& session, const Args& args);
int Exclude(app::Session& session, const Args& args);
int Create(app::Session& session, const Args& args);
int Add(app::Session& session, const Args& args);
int Maintain(app::Session& session, const Args& args);
int Length(app::Session& session, const Args& args);
int Config(app::Session& session, const Args& args);
int Auto(app::Session& session, const Args& args);
// Needs no working folder: it fills the sticks opted in on this computer as they come, each in
// a session of its own that speaks `speech` and reads its paths in `page`.
int Watch(const Speech& speech, CodePage page, const Args& args);

// `fill --dry-run`: prints what the run would take off and copy, and changes nothing.
int PreviewFill(app::Session& session, app::FillRun& fill, const app::FillChoice& choice);

// Writes a usage error to standard error and returns kUsage.
int UsageError(const std::string& message);

extern const char* const kHelpText;

}  // namespace tunvale::cli
