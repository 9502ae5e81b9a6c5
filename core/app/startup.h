// The window's start-up, decided here: what it shows or asks, one step at a time and in this
// order. The window shows each step and tells the answer back; it decides nothing itself.
#pragma once

#include "app/session.h"

namespace tunvale::app {

enum class StartupStep {
    FirstRunMessage,    // no settings file yet: the first-run message
    ChooseSongList,     // no usable song list: the setup form must give one (SongListChosen)
    Maintenance,        // rescanAtStart: the music folder is rescanned (prepared already)
    AskTransferFolder,  // qMp3 is missing: ask whether to make it (MakeTransferFolder)
    Ready,              // the window can open
};

class Startup {
  public:
    explicit Startup(Session& session) : session_(session) {}

    // The next step; Ready once there is nothing left. The settings are opened (and saved,
    // settling the file) after the first-run message.
    [[nodiscard]] StartupStep Next();

    // The setup form's answer: false when the start-up must end (cancelled, or no list named);
    // otherwise the settings are saved with the list chosen.
    [[nodiscard]] bool SongListChosen(bool confirmed);

  private:
    Session& session_;
    int stage_ = 0;
};

}  // namespace tunvale::app
