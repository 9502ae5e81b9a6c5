// fill --dry-run: the songs a run would take off the stick and copy, found by the run's own
// steps on files that keep every change to themselves.
#include <cstdio>
#include <string>

#include "app/capacity.h"
#include "app/fresh_run.h"
#include "app/song_list.h"
#include "app/transfer_run.h"
#include "commands.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::cli {

namespace {

std::string Shown(const std::string& path) {
    std::string shown(path.size() * 2 + 1, '\0');
    shown.resize(DisplayPath(path.c_str(), path.size(), shown.data(), shown.size()));
    return shown;
}

void PrintPreview(const app::EarlierSongs& earlier, const app::RunPreview& preview) {
    for (const std::string& name : earlier.names) {
        std::printf("%s qMp3/%s\n", Tr("消す:"), Shown(name).c_str());
    }
    for (const PlannedCopy& copy : preview.copies) {
        std::printf("%s %12llu  %s\n", copy.target.c_str(),
                    static_cast<unsigned long long>(copy.bytes), Shown(copy.source).c_str());
    }
    std::printf(TrN("合計 %d 曲 %llu バイト\n", preview.copies.size()),
                static_cast<int>(preview.copies.size()),
                static_cast<unsigned long long>(preview.totalBytes));
}

}  // namespace

int PreviewFill(app::Session& session, const FillOptions& fill) {
    if (app::LoadSongList(session) != app::ListOutcome::Done) {
        std::fprintf(stderr, "%s: %s\n", session.settings.songListName,
                     Tr(app::kListUnreadableText));
        return kFailed;
    }
    app::EarlierSongs earlier;
    if (fill.fresh || session.settings.freshSongs == 1) {
        earlier = app::FindEarlierSongs(session);
        if (earlier.outcome != app::FreshOutcome::Done) {
            std::fprintf(stderr, "%s\n", app::FreshOutcomeText(earlier.outcome).c_str());
            return kFailed;
        }
    }
    app::RunOptions options;
    options.capacityMb = app::CapacityMbAfterFreeing(
        session, fill.capacityItem.value_or(session.settings.capacityItem), earlier.bytes);
    options.album = fill.album.value_or(app::StoredAlbumMode(session.settings));
    options.convert = fill.convert;
    const app::RunPreview preview = app::PreviewRun(session, options, earlier);
    PrintPreview(earlier, preview);
    if (preview.outcome != app::RunOutcome::Saved &&
        preview.outcome != app::RunOutcome::FolderReadOnly) {
        std::fprintf(stderr, "%s\n", app::RunOutcomeText(preview.outcome).c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace tunvale::cli
