/*
 * Runs the main window's dialogs modally and strings some of them into the Add flow: choose a
 * folder, scan it, confirm the songs, append them and report. A FolderScan carries the state from
 * step to step. The extension prompt and Setup report through the scan and Confirmed(), not
 * through what exec() returns. Folder paths are converted between QString and the session's code
 * page on their way to and from the chooser.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <cstring>

#include "app/folder_scan.h"
#include "app/settings_view.h"
#include "code_page_text.h"
#include "extension_prompt.h"
#include "folder_chooser.h"
#include "new_songs_dialog.h"
#include "setup_dialog.h"
#include "small_dialogs.h"
#include "ui_text.h"

namespace tunvale::ui {

// Cancelling returns a null string, which callers can test as empty.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

// Only Ready yields true. FolderTooLong is explained to the user here, while the other results end
// silently, so a caller just stops on false.
bool BrowseForMusicFolder(QWidget* owner, const Services& services, const app::Session& session,
                          app::FolderScan& scan, const QString& title) {
    const QString start =
        FromCodePage(session.codePage, app::GetText(session, app::TextSetting::LastChosenFolder));
    const QByteArray chosen =
        ToCodePage(session.codePage, services.chooseFolder(owner, title, start));
    switch (scan.ChooseFolder(chosen.constData())) {
        case app::ScanSetup::Ready:
            return true;
        case app::ScanSetup::FolderTooLong:
            // Cut short it would name another folder; refuse it rather than scan the wrong one.
            services.showMessage(owner,
                                 {services.speech.Tr("フォルダ名が長すぎます。"),
                                  services.speech.Tr("エラー"), BoxIcon::Error, BoxButtons::Ok});
            return false;
        default:
            return false;
    }
}

void RunAddFlow(QWidget* mainWindow, const Services& services, app::Session& session) {
    // Lives through the whole flow; the early returns leave before Finish, the step that appends
    // the songs.
    app::FolderScan scan(session, app::ScanKind::Add, services.startScanThread);
    if (!BrowseForMusicFolder(mainWindow, services, session, scan,
                              services.speech.Tr("追加曲の入っているフォルダを選択してください"))) {
        return;
    }
    RunExtensionPrompt(mainWindow, services, session, scan);
    scan.EndPrompt();
    if (!scan.Succeeded()) {
        return;
    }

    {
        NewSongsDialog confirmation(mainWindow, session);
        if (confirmation.exec() != QDialog::Accepted) {
            return;
        }
    }
    if (scan.Finish() == app::ScanOutcome::Done) {
        services.showMessage(
            mainWindow, {services.speech.Tr("ﾌﾟﾚｲﾘｽﾄ追加しました。"), services.speech.Tr("確認"),
                         BoxIcon::None, BoxButtons::Ok});
    } else {
        services.showMessage(mainWindow,
                             {services.speech.Tr("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"),
                              services.speech.Tr("エラー"), BoxIcon::Error, BoxButtons::Ok});
    }
    // Runs after success and failure alike.
    TellSongsLeftOut(mainWindow, services, scan);
}

// An empty message means there is nothing to tell. fromStdString reads UTF-8, so the text must not
// be in the session's code page as folder names are.
void TellSongsLeftOut(QWidget* parent, const Services& services, const app::FolderScan& scan) {
    const std::string text = scan.LeftOutMessage();
    if (!text.empty()) {
        services.showMessage(parent, {QString::fromStdString(text), services.speech.Tr("確認"),
                                      BoxIcon::None, BoxButtons::Ok});
    }
}

void RunExtensionPrompt(QWidget* parent, const Services& services, app::Session& session,
                        app::FolderScan& scan, bool startAtOnce) {
    ExtensionPrompt prompt(parent, services, session, scan, startAtOnce);
    prompt.exec();
}

bool RunSetupDialog(QWidget* parent, const Services& services, app::Session& session,
                    bool fromButton) {
    SetupDialog setup(parent, services, session, fromButton);
    setup.exec();
    // Confirmed() is read instead of the exec() result, so the dialog object must outlive its run.
    return setup.Confirmed();
}

void RunFirstRunMessage(QWidget* parent, const UiSpeech& speech) {
    FirstRunMessage message(speech, parent);
    message.exec();
}

void RunAboutBox(QWidget* parent, const UiSpeech& speech) {
    AboutBox about(speech, parent);
    about.exec();
}

}  // namespace tunvale::ui
