// The stick's settings by their names in korvex.ini, for the command line: shown with what they
// mean, and set one at a time with the checks the Setup dialog makes.
#pragma once

#include <string>
#include <vector>

#include "app/session.h"

namespace tunvale::app {

struct SettingLine {
    std::string key;
    std::string value;    // as korvex.ini holds it
    std::string meaning;  // in the user's language
};

// Every setting, in the order korvex.ini holds them.
std::vector<SettingLine> ShowSettings(const Session& session);

enum class SettingChange {
    Saved,
    UnknownKey,
    NotSettable,  // a folder, or a value a list's creation or a run keeps
    BadValue,
    NotSaved,  // korvex.ini could not be written (or read as settings); nothing changed
};

// Checks `value` for `key` as Setup would take it, stores it and saves korvex.ini, keeping every
// other byte of the file. On any outcome but Saved the session's settings are as they were.
SettingChange ChangeSetting(Session& session, const std::string& key, const std::string& value);

// What the command line says for an outcome other than Saved.
std::string SettingChangeText(const Speech& speech, SettingChange change, const std::string& key);

}  // namespace tunvale::app
