// config: the stick's settings by their names in korvex.ini.
#include <cstdio>

#include "app/settings_by_name.h"
#include "commands.h"

namespace tunvale::cli {

// main runs the form without arguments as a reading command, with the folder's lock already given
// back, so that branch must stay free of writes. A KEY and VALUE pair runs under the lock.
int Config(app::Session& session, const Args& args) {
    if (args.empty()) {
        for (const app::SettingLine& line : app::ShowSettings(session)) {
            std::printf("%s=%s\t%s\n", line.key.c_str(), line.value.c_str(), line.meaning.c_str());
        }
        return kOk;
    }
    if (args.size() != 2) {
        return UsageError("config takes no arguments, or a KEY and its VALUE");
    }
    const app::SettingChange change = app::ChangeSetting(session, args[0], args[1]);
    if (change != app::SettingChange::Saved) {
        std::fprintf(stderr, "%s\n",
                     app::SettingChangeText(session.speech, change, args[0]).c_str());
        // Only a key that doesn't exist counts as wrong usage; for example, a value that could not
        // be saved ends with status 1.
        return change == app::SettingChange::UnknownKey ? kUsage : kFailed;
    }
    return kOk;
}

}  // namespace tunvale::cli
