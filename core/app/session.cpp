/*
 * Owns the parts declared only by name in the header and binds the session's reference members to
 * them. Parts is made first, since each of those references is taken from it.
 */
#include "app/session.h"

#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/run_state.h"

namespace tunvale::app {

struct Session::Parts {
    Settings settings = DefaultSettings();
    SongLists lists;
    RandomPick pick;
    ScanState scan;
    RunProgress run;
};

Session::Session(FolderHandle folder, std::string path, Speech speech, CodePage page,
                 FileSystem* files, std::optional<std::uint32_t> seed)
    : parts_(std::make_unique<Parts>()),
      folder(std::move(folder), std::move(path), files, seed),
      speech(std::move(speech)),
      codePage(page),
      settings(parts_->settings),
      lists(parts_->lists),
      pick(parts_->pick),
      scan(parts_->scan),
      run(parts_->run) {
    scan.page = page;
}

// Defaulted here, where Parts is complete: unique_ptr cannot delete a type that is only declared.
Session::~Session() = default;

RunParts Session::ForRun() {
    return {folder, lists, settings, run, codePage};
}

}  // namespace tunvale::app
