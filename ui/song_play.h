// Random song play: one song at start-up, one for each click on the picture or the tray
// icon, and, while the marker file qContinue is present, one after another, each when the
// previous song's play length has run out.
#pragma once

#include <functional>

namespace tunvale::ui {

inline constexpr const char* kContinueMarker = "qContinue";
inline constexpr int kPlayTimerId = 32766;
inline constexpr int kPlayTimerMs = 1000;

// Start-up play: decides continuous play (calling `startPlayTimer` when it is on), makes the
// next pick load PickImage afresh and, when STARTUP is on, opens one random song.
void StartupPlay(const std::function<void()>& startPlayTimer);

// A click on the picture, or a left click on the tray icon: a random song, with a beep.
void OnPictureClicked();

// One tick of the play timer: counts SecondsLeft down, then opens the next random song.
void OnPlayTick();

}  // namespace tunvale::ui
