// Random song play: one song at start-up, one for each click on the picture or the tray
// icon, and, while the marker file qContinue is present, one after another, each when the
// previous song's play length has run out.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <functional>

#include "app/session.h"
#include "services.h"

namespace tunvale::ui {

inline constexpr const char* kContinueMarker = "qContinue";
inline constexpr int kPlayTimerId = 32766;
inline constexpr int kPlayTimerMs = 1000;

// The main window's song play flags, on the window's thread.
struct PlayState {
    int SongListPresent = 0;  // the song list passed the write-open test at start-up
    int ContinuousPlay = 0;   // qContinue was present at start-up
    int PlaySuppressed = 0;   // a song was opened from the song list window
    int SecondsLeft = 0;      // seconds before the next song in continuous play
};

// Start-up play: decides continuous play (calling `startPlayTimer` when it is on), makes the
// next pick load pick.image afresh and, when playAtStart is on, opens one random song.
void StartupPlay(const Services& services, app::Session& session, PlayState& play,
                 const std::function<void()>& startPlayTimer);

// A click on the picture, or a left click on the tray icon: a random song, with a beep.
void OnPictureClicked(const Services& services, app::Session& session, PlayState& play);

// One tick of the play timer: counts SecondsLeft down, then opens the next random song.
void OnPlayTick(const Services& services, app::Session& session, PlayState& play);

// A song path as stored, made absolute from the working folder when it is relative: the
// program's own current folder is not the working folder.
QByteArray SongPathFromFolder(const app::Session& session, const char* path, std::size_t length);

}  // namespace tunvale::ui
