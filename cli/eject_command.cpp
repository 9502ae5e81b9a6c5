/*
 * Ejects the drive that holds the working folder, either as a command of its own or as the last
 * step of a fill, with Fill's status deciding whether that step is reached.
 */
#include "eject_command.h"

#include <algorithm>
#include <cstdio>

#include "app/eject.h"
#include "platform/language.h"

namespace tunvale::cli {

int Eject(app::Session& session, const Args& args) {
    if (!args.empty()) {
        return UsageError("eject takes no arguments");
    }
    const app::EjectResult result = app::EjectWorkingDrive(session);
    const std::string message = app::EjectMessage(session.speech, result);
    if (result.outcome != app::EjectOutcome::kEjected) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kFailed;
    }
    std::printf("%s\n", message.c_str());
    return kOk;
}

int FillThenEject(app::Session& session, const Args& args) {
    Args fillArgs;
    std::copy_if(args.begin(), args.end(), std::back_inserter(fillArgs),
                 [](const std::string& arg) { return arg != "--eject"; });
    // Fill never sees --eject, and a shorter list is the sign that it was given: {"--eject", "x"}
    // becomes {"x"}, 1 against 2.
    const bool eject = fillArgs.size() != args.size();
    const int status = Fill(session, fillArgs);
    if (!eject) {
        return status;
    }
    if (status != kOk) {
        // The user has to see the failure and may want to try again on the same stick.
        std::fprintf(stderr, "%s\n", session.speech.Tr("ドライブは取り外していません。"));
        return status;
    }
    return Eject(session, {});
}

}  // namespace tunvale::cli
