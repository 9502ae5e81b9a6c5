// The dialogs that the main window opens: the extension prompt, Setup, the add
// confirmation, the first-run message and the About box; and the Add flow. Each works on
// the session given to it, and asks the desktop through the services given to it.
#pragma once

#include <QDialog>

#include "app/folder_scan.h"
#include "app/session.h"
#include "services.h"

namespace tunvale::ui {

// The extension prompt: takes the extension and starts the scan, waiting while it walks. Opens
// with the search running at once for the start-up maintenance.
class ExtensionPrompt;
// Setup: default capacity, start-up play, auto-maintenance, song list creation. Its outcome
// is Confirmed() and the settings; "opened from the button" chooses its form.
class SetupDialog;
// The add confirmation list of the scan image; accepted by OK, rejected by Cancel.
class NewSongsDialog;
// The first-run message and the About box.
class FirstRunMessage;
class AboutBox;

// Shows the folder chooser over `owner` with `title`, starting at lastChosenFolder, and hands
// the chosen folder to `scan`. True when a folder was chosen and taken.
bool BrowseForMusicFolder(QWidget* owner, const Services& services, const app::Session& session,
                          app::FolderScan& scan, const QString& title);

// The main window's "Add": choose a folder, run the prompt, confirm, append, report.
void RunAddFlow(QWidget* mainWindow, const Services& services, app::Session& session);

// Each runs its dialog modally over `parent` (a plain call keeps the main window free of
// the dialogs' classes).
// Tells the user how many songs the last create, add or maintenance left out because the song
// list reached its limit; nothing when none was.
void TellSongsLeftOut(QWidget* parent, const Services& services, const app::FolderScan& scan);

// The extension prompt for `scan`, once its folder is chosen.
void RunExtensionPrompt(QWidget* parent, const Services& services, app::Session& session,
                        app::FolderScan& scan, bool startAtOnce = false);
// Setup in its normal form (`fromButton`) or its start-up form; true when it was confirmed.
bool RunSetupDialog(QWidget* parent, const Services& services, app::Session& session,
                    bool fromButton);
void RunFirstRunMessage(QWidget* parent, const UiSpeech& speech);
void RunAboutBox(QWidget* parent, const UiSpeech& speech);

}  // namespace tunvale::ui
