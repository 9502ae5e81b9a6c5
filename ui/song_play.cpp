#include "song_play.h"

#include <QByteArray>
#include <cstring>

#include "media/play_length.h"
#include "platform/files.h"
#include "play_state.h"
#include "settings/settings.h"
#include "shell.h"
#include "store/song_list_ops.h"

namespace tunvale::ui {

namespace {

bool SongPicked() {
    PickRandomSong(Settings.PLAY);
    return PickedSong[0] != 0;
}

// Seconds until the picked song is over, with the margin the length already carries; 0 when
// its length cannot be measured, so the next song follows at the next tick.
int SecondsOfPickedSong() {
    return static_cast<int>(PlaySeconds(PickedSong));
}

void OpenPickedSong() {
    OpenWithDesktop(
        QByteArray(PickedSong, static_cast<int>(strnlen(PickedSong, sizeof PickedSong))));
}

}  // namespace

void StartupPlay(const std::function<void()>& startPlayTimer) {
    ContinuousPlay = 0;
    PlaySuppressed = 0;
    // Only the marker's presence counts; what it holds is never read.
    if (SongListPresent == 1 && WriteOpenTest(kContinueMarker)) {
        ContinuousPlay = 1;
        if (startPlayTimer) {
            startPlayTimer();
        }
    }
    PickImageLoaded = 0;
    if (SongListPresent == 1 && Settings.STARTUP != 0) {
        if (SongPicked()) {
            if (ContinuousPlay == 1) {
                SecondsLeft = SecondsOfPickedSong();
            }
            OpenPickedSong();
            PlaySuppressed = 0;
        }
    }
}

void OnPictureClicked() {
    if (SongListPresent != 1) {
        return;
    }
    if (!SongPicked()) {
        return;
    }
    Beep();
    if (ContinuousPlay == 1) {
        SecondsLeft = SecondsOfPickedSong();
    }
    OpenPickedSong();
    PlaySuppressed = 0;
}

void OnPlayTick() {
    if (ContinuousPlay != 1) {
        return;
    }
    if (SecondsLeft != 0) {
        --SecondsLeft;
        return;
    }
    // A song opened from the song list window plays undisturbed until that window closes.
    if (PlaySuppressed != 0) {
        return;
    }
    if (!SongPicked()) {
        return;
    }
    SecondsLeft = SecondsOfPickedSong();
    OpenPickedSong();
    PlaySuppressed = 0;
}

}  // namespace tunvale::ui
