// Window-thread flags of the main window and of random song play.
#pragma once

namespace tunvale::ui {

extern int SongListPresent;        // the song list passed the write-open test at start-up
extern int TransferFolderPresent;  // qMp3 existed (or was created) at start-up
extern int SetupFromButton;        // Setup opened by its button (1) or at start-up (0)
extern int SetupConfirmed;         // Setup closed with OK
extern int ContinuousPlay;         // qContinue was present at start-up
extern int PlaySuppressed;         // a song was opened from the song list window
extern int SecondsLeft;            // seconds before the next song in continuous play
extern int AddListViewOnly;        // the add confirmation shows no Cancel button

}  // namespace tunvale::ui
