#include "song_play.h"

#include <QByteArray>
#include <cstring>

#include "app/song_list.h"
#include "media/play_length.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace tunvale::ui {

namespace {

bool SongPicked(app::Session& session) {
    return !app::PickSongToPlay(session).empty();
}

QByteArray PickedSongPath(const app::Session& session) {
    return SongPathFromFolder(session, session.pick.song.c_str(), session.pick.song.size());
}

// Seconds until the picked song is over, with the margin the length already carries; 0 when
// its length cannot be measured, so the next song follows at the next tick.
int SecondsOfPickedSong(const app::Session& session) {
    return static_cast<int>(PlaySeconds(PickedSongPath(session).constData()));
}

void OpenPickedSong(const Services& services, const app::Session& session) {
    services.openWithDesktop(
        QByteArray(session.pick.song.data(), static_cast<qsizetype>(session.pick.song.size())),
        session.folder.Path());
}

}  // namespace

QByteArray SongPathFromFolder(const app::Session& session, const char* path, std::size_t length) {
    QByteArray song(path, static_cast<qsizetype>(length));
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
    session.pick.loaded = 0;
    if (play.SongListPresent == 1 && session.settings.playAtStart != 0) {
        if (SongPicked(session)) {
            if (play.ContinuousPlay == 1) {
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
        play.SecondsLeft = SecondsOfPickedSong(session);
    }
    OpenPickedSong(services, session);
    play.PlaySuppressed = 0;
}

void OnPlayTick(const Services& services, app::Session& session, PlayState& play) {
    if (play.ContinuousPlay != 1) {
        return;
    }
    if (play.SecondsLeft != 0) {
        --play.SecondsLeft;
        return;
    }
    // A song opened from the song list window plays undisturbed until that window closes.
    if (play.PlaySuppressed != 0) {
        return;
    }
    if (!SongPicked(session)) {
        return;
    }
    play.SecondsLeft = SecondsOfPickedSong(session);
    OpenPickedSong(services, session);
    play.PlaySuppressed = 0;
}

}  // namespace tunvale::ui
