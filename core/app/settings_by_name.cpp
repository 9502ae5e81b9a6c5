/*
 * Lists the settings under their keys and changes one of them from text. A change goes through
 * lookup by key, a check of the setting's kind, a check of the value for that kind, and a save;
 * each step that fails returns its own outcome. The new value is put into a copy of the settings,
 * which replaces the session's settings after the save has succeeded.
 */
#include "app/settings_by_name.h"

#include <charconv>

#include "app/capacity.h"
#include "platform/language.h"
#include "platform/text.h"
#include "scan/extension.h"
#include "settings/settings.h"

namespace tunvale::app {

namespace {

// The whole text must be one decimal number. from_chars takes a minus sign but no plus sign or
// leading blank, and reports a number too large for int as an error. For "12x" it stops at the x,
// so the end check turns the text down.
std::optional<int> WholeNumber(const std::string& text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

bool InRange(const std::string& text, int low, int high) {
    const std::optional<int> number = WholeNumber(text);
    return number && *number >= low && *number <= high;
}

// The value as Setup would store it, or nothing when Setup would not take it.
std::optional<std::string> Checked(SettingKind kind, const std::string& value, CodePage page) {
    switch (kind) {
        case SettingKind::Folder:
        case SettingKind::Fixed:
            return std::nullopt;
        case SettingKind::Extensions:
            // A list of extensions is put into its stored form rather than refused, so this kind
            // does not end in BadValue.
            return JoinExtensions(SplitExtensions(value.c_str(), page));
        case SettingKind::CapacityItem:
            // -1 stands for no choice and the items count from 0: with 5 items, -1 to 4 are taken.
            return InRange(value, -1, CapacityItemCount() - 1) ? std::optional(value)
                                                               : std::nullopt;
        case SettingKind::Flag:
            return InRange(value, 0, 1) ? std::optional(value) : std::nullopt;
        case SettingKind::Quality:
            return InRange(value, 0, 9) ? std::optional(value) : std::nullopt;
    }
    return std::nullopt;
}

// The result points into `named`, so the caller must keep that vector alive while using it.
const NamedSetting* Find(const std::vector<NamedSetting>& named, const std::string& key) {
    for (const NamedSetting& setting : named) {
        if (key == setting.key) {
            return &setting;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<SettingLine> ShowSettings(const Session& session) {
    std::vector<SettingLine> lines;
    for (const NamedSetting& setting : NamedSettings()) {
        lines.push_back({setting.key, SettingValue(session.settings, setting.key).value_or(""),
                         session.speech.Tr(setting.meaning)});
    }
    return lines;
}

SettingChange ChangeSetting(Session& session, const std::string& key, const std::string& value) {
    // Held in a local because `setting` points into it until the value has been assigned.
    const std::vector<NamedSetting> named = NamedSettings();
    const NamedSetting* setting = Find(named, key);
    if (setting == nullptr) {
        return SettingChange::UnknownKey;
    }
    if (setting->kind == SettingKind::Folder || setting->kind == SettingKind::Fixed) {
        return SettingChange::NotSettable;
    }
    const std::optional<std::string> checked = Checked(setting->kind, value, session.codePage);
    if (!checked) {
        return SettingChange::BadValue;
    }
    // Working on a copy means a failed save needs no undoing.
    Settings changed = session.settings;
    AssignSetting(changed, key, *checked);
    if (SaveSettings(session.folder.Files(), changed) != SettingsSave::Saved) {
        return SettingChange::NotSaved;
    }
    session.settings = changed;
    return SettingChange::Saved;
}

std::string SettingChangeText(const Speech& speech, SettingChange change, const std::string& key) {
    char text[kSettingTextBytes * 2];
    switch (change) {
        case SettingChange::Saved:
            return "";
        case SettingChange::UnknownKey:
            FormatInto(text, speech.Tr("%s という設定はありません。"), key.c_str());
            return text;
        case SettingChange::NotSettable:
            FormatInto(text, speech.Tr("%s はここでは変えられません。"), key.c_str());
            return text;
        case SettingChange::BadValue:
            FormatInto(text, speech.Tr("%s の値が正しくありません。"), key.c_str());
            return text;
        case SettingChange::NotSaved:
            return speech.Tr("設定を保存出来ませんでした。");
    }
    return "";
}

}  // namespace tunvale::app
