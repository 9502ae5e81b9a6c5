// watch and auto: filling the sticks the user opted in on this computer when they are plugged in.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/auto_fill.h"
#include "app/stick_watcher.h"
#include "commands.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::cli {
namespace {

// Shared between the signal handler and the watcher's loop, which is handed the flag in Run. The
// handler does no more than store to it, since little else may be done inside a signal handler.
std::atomic<bool> stopWatching{false};

void AskToStop(int /*signal*/) {
    stopWatching.store(true);
}

// SIGTERM (systemd stopping the unit) and SIGINT end the watch; without SA_RESTART the wait for
// the bus returns at once.
void CatchStopSignals() {
    // The braces zero sa_flags too, which is what leaves SA_RESTART off.
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Drops empty parts: "a,,b" gives "a" and "b", and "" or "," gives no part at all. An empty result
// makes the opt-in fall back to the default types.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) {
            parts.push_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return parts;
}

}  // namespace

int Watch(const Speech& speech, CodePage page, const Args& args) {
    if (!args.empty()) {
        return UsageError("watch takes no arguments");
    }
    // Comes before the watcher is built, so that a signal during its start sets the flag instead
    // of killing the process.
    CatchStopSignals();
    app::StickWatcher watcher(speech, page, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        // Into a pipe or a log stdout is buffered in blocks, and a line would otherwise show up
        // long after its event.
        std::fflush(stdout);
    });
    return watcher.Run(stopWatching) == 0 ? kOk : kFailed;
}

// `off` forgets the stick; `on` collects its options first and touches the opt-ins only once all
// of them have parsed.
int Auto(app::Session& session, const Args& args) {
    if (args.empty() || (args[0] != "on" && args[0] != "off")) {
        return UsageError("auto needs on or off");
    }
    if (args[0] == "off") {
        if (args.size() != 1) {
            return UsageError("auto off takes no options");
        }
        const app::OptInOutcome outcome = app::OptOutWorkingStick(session);
        if (outcome != app::OptInOutcome::kDone) {
            std::fprintf(stderr, "%s\n", app::OptInMessage(session.speech, outcome).c_str());
            return kFailed;
        }
        return kOk;
    }
    app::OptInChoice choice;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--eject") {
            choice.eject = true;
        } else if ((args[i] == "--types" || args[i] == "--music") && i + 1 < args.size()) {
            // Whatever follows is taken as the value, even another option: `--types --eject` names
            // a type "--eject", which the opt-in then refuses. An option given twice keeps its
            // last value.
            if (args[i] == "--types") {
                choice.types = SplitCommas(args[++i]);
            } else {
                choice.musicFolder = args[++i];
            }
        } else if (args[i] == "--types" || args[i] == "--music") {
            return UsageError(args[i] + " needs a value");
        } else {
            return UsageError("unknown option " + args[i]);
        }
    }
    const app::OptInOutcome outcome = app::OptInWorkingStick(session, choice);
    if (outcome != app::OptInOutcome::kDone) {
        std::fprintf(stderr, "%s\n", app::OptInMessage(session.speech, outcome).c_str());
        return kFailed;
    }
    if (const std::string hint = app::WatcherEnableHint(session.speech); !hint.empty()) {
        std::printf("%s\n", hint.c_str());
    }
    return kOk;
}

}  // namespace tunvale::cli
