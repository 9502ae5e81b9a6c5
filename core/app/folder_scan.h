// A scan of a music folder as the user asks for it: a new song list, a folder added to the list
// in use, or the maintenance rescan that keeps every song's history. The front end answers its
// questions (the list's name, the folder, the extension, and for an add whether to take the
// songs found) and watches it; the steps, their order and the thread the walk runs on are its
// own.
//
//   create:       NameList, ChooseFolder, Start, (watch), Finish
//   add:          ChooseFolder, Start, (watch), EndPrompt, ask, Finish
//   maintenance:  ChooseMusicFolder, Start, (watch), Finish
//
// A step that is refused, or a user who gives up, ends it with Abandon (or by destroying it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/background_job.h"
#include "app/scans.h"
#include "app/session.h"

namespace tunvale::app {

enum class ScanKind { Create, Add, Maintenance };

enum class ScanOutcome {
    Done,        // the list was made, the songs were added, or the list was rebuilt
    Cancelled,   // the walk never started: the extension prompt was cancelled
    ScanFailed,  // the walk failed or found no thread to run on; a create's list was not written
    Unreadable,  // the song list cannot be read: it is left as it is
    Full,        // the song list has no room left
    EmptyScan,   // the music folder gave no songs (unreachable?): the list is left as it is
    NotSaved,    // the song list could not be written; the previous file is whole
};

class FolderScan {
  public:
    FolderScan(Session& session, ScanKind kind, BackgroundJob::ThreadStarter starter = {});
    FolderScan(const FolderScan&) = delete;
    FolderScan& operator=(const FolderScan&) = delete;
    // Waits for a walk still running: it writes the session's images.
    ~FolderScan() { job_.Join(); }

    ScanKind Kind() const { return kind_; }

    // A create: the new list's name, checked before a folder is asked for.
    [[nodiscard]] ScanSetup NameList(const char* listName);
    // A create or an add: the folder the user chose (an absolute path; final separators are
    // dropped), kept as lastChosenFolder. An add saves the settings here.
    [[nodiscard]] ScanSetup ChooseFolder(const char* folder);
    // A maintenance: the music folder the list was made from.
    [[nodiscard]] ScanSetup ChooseMusicFolder();

    // Starts the walk on its own thread with the extension the user gave (nullptr keeps the
    // stored one; "mp3,m4a,flac" gives the others too) and, when given, the further ones. False
    // when no thread could be started: the scan has then failed.
    bool Start(const char* extension, const char* further = nullptr);
    // Waits for the walk to end; nothing when none runs.
    void Wait() { job_.Join(); }
    // Waits up to `period`; true once the walk has ended (or never started).
    bool WaitFor(std::chrono::milliseconds period) { return job_.WaitFor(period); }
    bool Ended() const;
    // Whether the walk succeeded, once it has ended: an add then asks whether to take its songs.
    bool Succeeded() const;
    // The songs found so far; the walk writes it as it goes.
    std::uint32_t SongsFound() const;

    // An add's extension prompt has closed, confirmed or cancelled: the settings are saved, so
    // that the next prompt and maintenance find the extension it left.
    void EndPrompt();

    // The end of the scan. For a create: a list made becomes the one in use when `takeIntoUse`,
    // and with `saveSettings` the settings are saved whatever the outcome (Setup saves nothing
    // itself; its caller does once the dialog has closed); its songs are then in lists.scan, as
    // an add's are, for a viewer.
    [[nodiscard]] ScanOutcome Finish(bool takeIntoUse = true, bool saveSettings = true);
    // The user gave up before the walk: a create forgets the list's name.
    void Abandon();

    // The songs the scan found but could not take because the list reached its limit, in the
    // program's words; empty when every song found a place.
    std::string LeftOutMessage() const { return app::LeftOutMessage(session_); }

  private:
    Session& session_;
    ScanKind kind_;
    BackgroundJob::ThreadStarter starter_;
    BackgroundJob job_;
};

}  // namespace tunvale::app
