/*
 * Defines the window's shared flags and its countdown once, all starting at zero.
 */
#include "play_state.h"

namespace tunvale::ui {

int SongListPresent = 0;
int TransferFolderPresent = 0;
int SetupFromButton = 0;
int SetupConfirmed = 0;
int ContinuousPlay = 0;
int PlaySuppressed = 0;
int SecondsLeft = 0;
int AddListViewOnly = 0;

}  // namespace tunvale::ui
