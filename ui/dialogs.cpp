#include "dialogs.h"

#include <QFileDialog>
#include <cstring>
#include <utility>

#include "add_list.h"
#include "code_page_text.h"
#include "config_dialog.h"
#include "folder_chooser.h"
#include "message_box.h"
#include "pcrt.h"
#include "play_state.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "small_dialogs.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"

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

bool BrowseForMusicFolder(QWidget* owner, const QString& title) {
    const QString start = FromCodePage(Settings.MUSICDIR);
    std::memset(ScanFolder, 0, sizeof ScanFolder);

    QString chosen = ChooseFolder(owner, title, start);
    // A full path without a final separator (the root folder keeps its one).
    while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) {
        chosen.chop(1);
    }
    const QByteArray bytes = ToCodePage(chosen);
    if (bytes.size() >= static_cast<qsizetype>(kScanFolderBytes)) {
        // Cut short it would name another folder; refuse it rather than scan the wrong one.
        ShowMessage(owner, {QStringLiteral("フォルダ名が長すぎます。"), QStringLiteral("エラー"),
                            BoxIcon::Error, BoxButtons::Ok});
        return false;
    }
    std::memcpy(ScanFolder, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return ScanFolder[0] != '\0';
}

void RunAddFlow(QWidget* mainWindow) {
    AddMode = 1;
    ZeroImage(ScanImage);
    if (!BrowseForMusicFolder(mainWindow,
                              QStringLiteral("追加曲の入っているフォルダを選択してください"))) {
        return;
    }
    SetText(Settings.MUSICDIR, ScanFolder);
    SaveSettings();

    ScanResult.store(2, std::memory_order_release);
    RunExtensionPrompt(mainWindow);
    SaveSettings();
    if (ScanResult.load(std::memory_order_acquire) != 1) {
        return;
    }

    AddListViewOnly = 0;
    {
        CAddList confirmation(mainWindow);
        confirmation.exec();
    }
    if (ScanResult.load(std::memory_order_acquire) != 1) {
        return;
    }
    if (AppendScannedSongs() == 1) {
        ShowMessage(mainWindow, {QStringLiteral("ﾌﾟﾚｲﾘｽﾄ追加しました。"), QStringLiteral("確認"),
                                 BoxIcon::None, BoxButtons::Ok});
    } else {
        ShowMessage(mainWindow, {QStringLiteral("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"),
                                 QStringLiteral("エラー"), BoxIcon::Error, BoxButtons::Ok});
    }
}

void RunExtensionPrompt(QWidget* parent) {
    Pcrt prompt(parent);
    prompt.exec();
}

void RunSetupDialog(QWidget* parent) {
    CConfig setup(parent);
    setup.exec();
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
