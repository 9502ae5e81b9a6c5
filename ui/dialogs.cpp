#include "dialogs.h"

#include <QFileDialog>
#include <cstring>
#include <utility>

#include "add_list.h"
#include "app/scans.h"
#include "code_page_text.h"
#include "config_dialog.h"
#include "folder_chooser.h"
#include "message_box.h"
#include "pcrt.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "small_dialogs.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

FolderChooser& Chooser() {
    static FolderChooser chooser;
    return chooser;
}

}  // namespace

QString ChooseFolder(QWidget* owner, const QString& title, const QString& startFolder) {
    if (Chooser()) {
        return Chooser()(owner, title, startFolder);
    }
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

void SetFolderChooserForTesting(FolderChooser chooser) {
    Chooser() = std::move(chooser);
}

bool BrowseForMusicFolder(QWidget* owner, app::Session& session, const QString& title) {
    const QString start = FromCodePage(session.settings.lastChosenFolder);
    const QByteArray chosen = ToCodePage(ChooseFolder(owner, title, start));
    switch (app::ChooseScanFolder(session, chosen.constData())) {
        case app::ScanSetup::Ready:
            return true;
        case app::ScanSetup::FolderTooLong:
            // Cut short it would name another folder; refuse it rather than scan the wrong one.
            ShowMessage(owner, {Tr("フォルダ名が長すぎます。"), Tr("エラー"), BoxIcon::Error,
                                BoxButtons::Ok});
            return false;
        default:
            return false;
    }
}

void RunAddFlow(QWidget* mainWindow, app::Session& session) {
    if (!BrowseForMusicFolder(mainWindow, session,
                              Tr("追加曲の入っているフォルダを選択してください"))) {
        return;
    }
    app::PrepareAdd(session);

    RunExtensionPrompt(mainWindow, session, ScanMode::Add);
    app::EndAddPrompt(session);
    if (session.scan.result.load(std::memory_order_acquire) != 1) {
        return;
    }

    {
        CAddList confirmation(mainWindow, session);
        if (confirmation.exec() != QDialog::Accepted) {
            return;
        }
    }
    if (app::FinishAdd(session) == app::AddOutcome::Added) {
        ShowMessage(mainWindow,
                    {Tr("ﾌﾟﾚｲﾘｽﾄ追加しました。"), Tr("確認"), BoxIcon::None, BoxButtons::Ok});
    } else {
        ShowMessage(mainWindow, {Tr("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"), Tr("エラー"), BoxIcon::Error,
                                 BoxButtons::Ok});
    }
    TellSongsLeftOut(mainWindow, session);
}

void TellSongsLeftOut(QWidget* parent, const app::Session& session) {
    const std::string text = app::LeftOutMessage(session);
    if (!text.empty()) {
        ShowMessage(parent,
                    {QString::fromStdString(text), Tr("確認"), BoxIcon::None, BoxButtons::Ok});
    }
}

void RunExtensionPrompt(QWidget* parent, app::Session& session, ScanMode mode, bool startAtOnce) {
    Pcrt prompt(parent, session, mode, startAtOnce);
    prompt.exec();
}

bool RunSetupDialog(QWidget* parent, app::Session& session, bool fromButton) {
    CConfig setup(parent, session, fromButton);
    setup.exec();
    return setup.Confirmed();
}

void RunFirstRunMessage(QWidget* parent) {
    Smessage message(parent);
    message.exec();
}

void RunAboutBox(QWidget* parent) {
    CAboutDlg about(parent);
    about.exec();
}

}  // namespace tunvale::ui
