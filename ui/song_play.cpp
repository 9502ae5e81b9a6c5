/*
 * Picks songs through the session and passes each to the desktop to open, at start-up, on a
 * picture click or on a timer tick. The three entry points share PlayState, and StartupPlay has to
 * run first because it sets the ContinuousPlay flag the others test. Each makes a pick, then
 * measures and opens it through PickedSong, so nothing is read before a pick has succeeded.
 */
#include "song_play.h"

#include <QByteArray>
#include <cstring>

#include "app/settings_view.h"
#include "app/song_length.h"
#include "app/song_list.h"
#include "platform/files.h"

namespace tunvale::ui {

namespace {

// Every call makes a new pick, so call it once per song; on false the callers leave their
// countdown alone.
bool SongPicked(app::Session& session) {
    return !app::PickSongToPlay(session).empty();
}

QByteArray PickedSongPath(const app::Session& session) {
    const std::string& song = app::PickedSong(session);
    return SongPathFromFolder(session, song.c_str(), song.size());
}

// Seconds until the picked song is over, with the margin the length already carries; 0 when
// its length cannot be measured, so the next song follows at the next tick.
int SecondsOfPickedSong(const app::Session& session) {
    return static_cast<int>(app::SongPlaySeconds(PickedSongPath(session).constData()));
}

void OpenPickedSong(const Services& services, const app::Session& session) {
    const std::string& song = app::PickedSong(session);
    // The path goes out as stored, with the folder beside it; only the length measurement uses the
    // joined path.
    services.openWithDesktop(QByteArray(song.data(), static_cast<qsizetype>(song.size())),
                             session.folder.Path());
}

}  // namespace

QByteArray SongPathFromFolder(const app::Session& session, const char* path, std::size_t length) {
    QByteArray song(path, static_cast<qsizetype>(length));
    // An empty path stays empty instead of turning into the folder itself. Otherwise "a/b.mp3" in
    // "/media/x" gives "/media/x/a/b.mp3".
    if (song.isEmpty() || song.startsWith('/')) {
        return song;
    }
    QByteArray folder = QByteArray::fromStdString(session.folder.Path());
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return folder + song;
}

void StartupPlay(const Services& services, app::Session& session, PlayState& play,
                 const std::function<void()>& startPlayTimer) {
    play.ContinuousPlay = 0;
    play.PlaySuppressed = 0;
    // Only the marker's presence counts; what it holds is never read.
    if (play.SongListPresent == 1 && WriteOpenTest(session.folder.Fd(), kContinueMarker)) {
        play.ContinuousPlay = 1;
        if (startPlayTimer) {
            startPlayTimer();
        }
    }
    app::RestartPicks(session);
    if (play.SongListPresent == 1 &&
        app::GetNumber(session, app::NumberSetting::PlayAtStart) != 0) {
        if (SongPicked(session)) {
            if (play.ContinuousPlay == 1) {
                // Without this the countdown would still be 0 and the first tick would open a
                // second song over this one.
                play.SecondsLeft = SecondsOfPickedSong(session);
            }
            OpenPickedSong(services, session);
            play.PlaySuppressed = 0;
        }
    }
}

void OnPictureClicked(const Services& services, app::Session& session, PlayState& play) {
    if (play.SongListPresent != 1) {
        return;
    }
    if (!SongPicked(session)) {
        return;
    }
    services.beep();
    if (play.ContinuousPlay == 1) {
        // Restarts the countdown for the clicked song, replacing what was left of the previous
        // one.
        play.SecondsLeft = SecondsOfPickedSong(session);
    }
    OpenPickedSong(services, session);
    play.PlaySuppressed = 0;
}

void OnPlayTick(const Services& services, app::Session& session, PlayState& play) {
    if (play.ContinuousPlay != 1) {
        return;
    }
    // With 3 seconds left, three ticks count down to 0 and the fourth opens a song. This runs
    // before the suppression test, so time keeps running out while play is suppressed.
    if (play.SecondsLeft != 0) {
        --play.SecondsLeft;
        return;
    }
    // A song opened from the song list window plays undisturbed until that window closes.
    if (play.PlaySuppressed != 0) {
        return;
    }
    // After a failed pick SecondsLeft stays 0, so the next tick tries again.
    if (!SongPicked(session)) {
        return;
    }
    play.SecondsLeft = SecondsOfPickedSong(session);
    OpenPickedSong(services, session);
    play.PlaySuppressed = 0;
}

}  // namespace tunvale::ui
