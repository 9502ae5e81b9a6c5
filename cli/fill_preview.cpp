// fill --dry-run: the songs a run would take off the stick and copy, found by the run's own
// steps on files that keep every change to themselves.
#include <cstdio>
#include <string>

#include "app/fill_run.h"
#include "app/settings_view.h"
#include "app/song_list.h"
#include "commands.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::cli {

namespace {

std::string Shown(const std::string& path, CodePage page) {
    std::string shown(path.size() * 2 + 1, '\0');
    shown.resize(DisplayPath(path.c_str(), path.size(), shown.data(), shown.size(), page));
    return shown;
}

void PrintPreview(const app::Session& session, const app::RunPreview& preview) {
    for (const std::string& name : preview.takenOff) {
        std::printf("%s qMp3/%s\n", session.speech.Tr("消す:"),
                    Shown(name, session.codePage).c_str());
    }
    for (const app::PlannedSong& copy : preview.copies) {
        std::printf("%s %12llu  %s\n", copy.name.c_str(),
                    static_cast<unsigned long long>(copy.bytes),
                    Shown(copy.source, session.codePage).c_str());
    }
    std::printf(session.speech.TrN("合計 %d 曲 %llu バイト\n", preview.copies.size()),
                static_cast<int>(preview.copies.size()),
                static_cast<unsigned long long>(preview.totalBytes));
}

}  // namespace

int PreviewFill(app::Session& session, app::FillRun& fill, const app::FillChoice& choice) {
    if (!fill.LoadList()) {
        std::fprintf(stderr, "%s: %s\n", app::GetText(session, app::TextSetting::SongListName),
                     session.speech.Tr(app::kListUnreadableText));
        return kFailed;
    }
    const app::RunPreview preview = fill.Preview(choice);
    PrintPreview(session, preview);
    // A stick that takes no file would copy nothing: the preview shows the songs all the same.
    if (preview.outcome != app::RunOutcome::Saved &&
        preview.outcome != app::RunOutcome::FolderReadOnly) {
        std::fprintf(stderr, "%s\n", app::RunOutcomeText(session.speech, preview.outcome).c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace tunvale::cli
