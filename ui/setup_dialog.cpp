/*
 * Loads the session's settings into a form, writes them back on OK, and can build a new song list
 * by scanning a folder. OnInitDialog fills the setting controls first and only then hides those
 * the start-up form does without, because OnSetupOk reads hidden controls too. OnSetupOk stores
 * the capacity, switches the song list, and calls TakeFormats before TakeAutoFill, which may save
 * the session. OnCreateList takes a scan through naming, folder choice, extension prompt and
 * finish, and in the start-up form ends by calling OnSetupOk itself.
 */
#include "setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <cstring>
#include <string>
#include <vector>

#include "app/auto_fill.h"
#include "app/capacity.h"
#include "app/scans.h"
#include "app/settings_view.h"
#include "app/song_list.h"
#include "capacity_box.h"
#include "code_page_text.h"
#include "dialogs.h"
#include "extension_prompt.h"
#include "message_box.h"
#include "new_songs_dialog.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

// The caption always says error, but the caller picks the icon: None for a file name that is
// refused, Error for work that failed.
void Error(QWidget* parent, const Services& services, const QString& text, BoxIcon icon) {
    services.showMessage(parent, {text, services.speech.Tr("エラー"), icon, BoxButtons::Ok});
}

}  // namespace

SetupDialog::SetupDialog(QWidget* parent, const Services& services, app::Session& session,
                         bool fromButton)
    : TemplateDialog(parent, services.speech.Core(), 178, 327, services.speech.Tr("Setup")),
      services_(services),
      session_(session),
      fromButton_(fromButton) {
    auto* create =
        Place(new QPushButton(services_.speech.Tr("プレイリスト作成"), this), 1002, 12, 14, 73, 14);
    fileName_ = Place(new QLineEdit(this), 1029, 88, 14, 79, 14);
    songListFiles_ = Place(new QListWidget(this), 1004, 88, 35, 79, 76);
    listLabel_ =
        Place(new QLabel(services_.speech.Tr("プレイリスト変更"), this), 1031, 16, 37, 65, 8);
    capacity_ = Place(new QComboBox(this), 1016, 40, 114, 43, 84);
    defaultLabel_ = Place(new QLabel(services_.speech.Tr("ﾃﾞﾌｫﾙﾄ"), this), 1030, 11, 117, 25, 8);
    album_ = Place(new QCheckBox(services_.speech.Tr("ランダムアルバム伝送を使用する。"), this),
                   1026, 10, 137, 141, 13);
    startupPlay_ = Place(new QCheckBox(services_.speech.Tr("起動時に一曲再生する。"), this), 1025,
                         10, 152, 98, 13);
    autoMaintenance_ = Place(new QCheckBox(services_.speech.Tr("オートメンテナンスを使う。"), this),
                             1027, 10, 167, 136, 13);
    // The formats of the collection and of the player, below the settings that were there
    // first; the buttons keep to the bottom edge.
    Place(new QLabel(services_.speech.Tr("他の拡張子"), this), 1040, 11, 190, 66, 8);
    furtherExtensions_ = Place(new QLineEdit(this), 1041, 80, 187, 87, 14);
    playerFormats_ = Place(new QLineEdit(this), 1043, 80, 205, 87, 14);
    playerLabel_ =
        Place(new QLabel(services_.speech.Tr("プレーヤーの形式"), this), 1042, 11, 208, 66, 8);
    qualityLabel_ =
        Place(new QLabel(services_.speech.Tr("MP3 品質 (V)"), this), 1044, 11, 226, 66, 8);
    mp3Quality_ = Place(new QSpinBox(this), 1045, 80, 223, 34, 14);
    cover_ = Place(new QCheckBox(services_.speech.Tr("ジャケット画像を付ける。"), this), 1046, 10,
                   242, 136, 13);
    // A stick filled again and again: the earlier runs' songs off first, and a playlist.
    freshSongs_ = Place(new QCheckBox(services_.speech.Tr("前回の曲を消してから転送する"), this),
                        1047, 10, 257, 160, 13);
    playlist_ = Place(new QCheckBox(services_.speech.Tr("プレイリスト tunvale.m3u8 を書く"), this),
                      1048, 10, 272, 160, 13);
    autoFill_ = Place(new QCheckBox(services_.speech.Tr("差し込んだら自動で転送する"), this), 1049,
                      10, 287, 160, 13);
    ok_ = Place(new QPushButton(services_.speech.Tr("OK"), this), 1, 32, 306, 50, 14);
    ok_->setDefault(true);
    auto* cancel =
        Place(new QPushButton(services_.speech.Tr("キャンセル"), this), 2, 96, 306, 50, 14);
    // The spin box clamps what it is given, so a stored quality of 12 would show as 9, and OK
    // would then store 9.
    mp3Quality_->setRange(0, 9);
    furtherExtensions_->setPlaceholderText(QStringLiteral("m4a flac ogg opus"));
    playerFormats_->setPlaceholderText(services_.speech.Tr("すべて"));

    // Never shown: their contents take part in creation and OK only.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{fileName_, songListFiles_, listLabel_, album_}) {
        hidden->hide();
    }

    // The box must be editable before lineEdit() is used below, as it has no line edit until then.
    // NoInsert keeps Enter from adding typed text as an item, so the index that OK stores keeps
    // counting the fixed items.
    capacity_->setEditable(true);
    capacity_->setInsertPolicy(QComboBox::NoInsert);
    capacity_->setMaxVisibleItems(app::CapacityItemCount());
    // The template's height is that of the open drop-down; the closed box is one line.
    capacity_->resize(capacity_->width(), capacity_->sizeHint().height());
    songListFiles_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A typed capacity counts as no selection (stored as -1); choosing an item undoes that.
    connect(capacity_->lineEdit(), &QLineEdit::textEdited, this, [this] { capacityTyped_ = true; });
    // Both signals come from the user's actions only, not from changes made by code, so filling
    // the box does not set the flag.
    connect(capacity_, &QComboBox::activated, this, [this] { capacityTyped_ = false; });

    connect(create, &QPushButton::clicked, this, &SetupDialog::OnCreateList);
    connect(ok_, &QPushButton::clicked, this, &SetupDialog::OnSetupOk);
    connect(cancel, &QPushButton::clicked, this, &SetupDialog::reject);
}

void SetupDialog::OnInitDialog() {
    using app::NumberSetting;
    using app::TextSetting;
    const auto number = [this](NumberSetting key) { return app::GetNumber(session_, key); };
    startupPlay_->setChecked(number(NumberSetting::PlayAtStart) == 1);
    album_->setChecked(number(NumberSetting::AlbumMode) == 1);
    autoMaintenance_->setChecked(number(NumberSetting::RescanAtStart) == 1);

    FillCapacityItems(services_.speech.Core(), *capacity_);
    // The items have to be there before one can be chosen, so this follows the fill.
    ChooseCapacityItem(*capacity_, number(NumberSetting::CapacityItem));
    capacityTyped_ = false;

    fileName_->setText(QString::fromLatin1(app::DefaultSongListName()));
    furtherExtensions_->setText(
        FromCodePage(session_.codePage, app::GetText(session_, TextSetting::MoreExtensions)));
    playerFormats_->setText(
        FromCodePage(session_.codePage, app::GetText(session_, TextSetting::PlayerFormats)));
    mp3Quality_->setValue(number(NumberSetting::Mp3Quality));
    // Any value but 0 ticks this box, while the other switches are ticked by exactly 1; a stored 2
    // would tick this one and not those.
    cover_->setChecked(number(NumberSetting::WithCover) != 0);
    freshSongs_->setChecked(number(NumberSetting::FreshSongs) == 1);
    playlist_->setChecked(number(NumberSetting::WritePlaylist) == 1);
    // The state at opening is kept so that TakeAutoFill can tell a changed box from an untouched
    // one.
    autoFillWas_ = app::IsWorkingStickOptedIn(session_);
    autoFill_->setChecked(autoFillWas_);

    // The controls are hidden after they were loaded, not left out: OnSetupOk reads them in this
    // form as well, and the loaded values are what it then writes back.
    if (!fromButton_) {
        defaultLabel_->hide();
        capacity_->hide();
        autoMaintenance_->hide();
        startupPlay_->hide();
        // What the player plays matters for runs, not for the first list.
        for (QWidget* runOnly : std::initializer_list<QWidget*>{
                 playerLabel_, playerFormats_, qualityLabel_, mp3Quality_, cover_, freshSongs_,
                 playlist_, autoFill_}) {
            runOnly->hide();
        }
        // OK stays disabled until OnCreateList has made a list, so the start-up form cannot be
        // confirmed without one.
        ok_->setEnabled(false);
    }

    FillSongListFiles();
}

void SetupDialog::FillSongListFiles() {
    // Cleared first because OnCreateList fills the list a second time, which would otherwise show
    // each file twice.
    songListFiles_->clear();
    int current = -1;
    for (const std::string& name : app::SongListFiles(session_)) {
        auto* item =
            new QListWidgetItem(FromCodePage(session_.codePage, name.c_str()), songListFiles_);
        // The name as the file system holds it, for songListName.
        item->setData(Qt::UserRole, QByteArray::fromStdString(name));
        // An item made with the list as its parent is appended at once, so its row is count() - 1.
        // With files a, b and c and b in the settings, current becomes 1; the first match wins.
        if (current < 0 && name == app::GetText(session_, app::TextSetting::SongListName)) {
            current = songListFiles_->count() - 1;
        }
    }
    // When no name matches the setting, the first file is selected, and OK will then switch to it.
    // With no files there is no current item, and OnSetupOk passes a null name.
    if (songListFiles_->count() > 0) {
        songListFiles_->setCurrentRow(current >= 0 ? current : 0);
    }
}

void SetupDialog::OnSetupOk() {
    confirmed_ = true;
    using app::NumberSetting;
    // Choosing the third item stores 2, while typing a capacity stores -1 even if the box still
    // has a current index.
    app::SetNumber(session_, NumberSetting::CapacityItem,
                   capacityTyped_ ? -1 : capacity_->currentIndex());

    const QListWidgetItem* chosen = songListFiles_->currentItem();
    // The current item counts only while it is also selected; otherwise the name is empty and
    // UseSongList gets null. The bytes come from the item's data, not its label, because the label
    // has been through a code page conversion.
    const QByteArray name =
        chosen != nullptr && chosen->isSelected() ? chosen->data(Qt::UserRole).toByteArray() : "";
    app::UseSongList(session_, name.isEmpty() ? nullptr : name.constData());

    app::SetNumber(session_, NumberSetting::PlayAtStart, startupPlay_->isChecked() ? 1 : 0);
    app::SetNumber(session_, NumberSetting::AlbumMode, album_->isChecked() ? 1 : 0);
    app::SetNumber(session_, NumberSetting::RescanAtStart, autoMaintenance_->isChecked() ? 1 : 0);
    // This order matters: TakeAutoFill may save the session, so the formats and the settings above
    // must already be in it.
    TakeFormats();
    TakeAutoFill();
    // The base class is named on purpose: this class's accept() calls OnSetupOk, so a plain
    // accept() here would recurse without end.
    QDialog::accept();
}

// Changes the session only; the one place in this dialog that saves directly is TakeAutoFill.
void SetupDialog::TakeFormats() {
    const QByteArray further = ToCodePage(session_.codePage, furtherExtensions_->text());
    app::SetExtensionList(session_, app::TextSetting::MoreExtensions, further.constData());
    const QByteArray player = ToCodePage(session_.codePage, playerFormats_->text());
    app::SetExtensionList(session_, app::TextSetting::PlayerFormats, player.constData());
    app::SetNumber(session_, app::NumberSetting::Mp3Quality, mp3Quality_->value());
    app::SetNumber(session_, app::NumberSetting::WithCover, cover_->isChecked() ? 1 : 0);
    app::SetNumber(session_, app::NumberSetting::FreshSongs, freshSongs_->isChecked() ? 1 : 0);
    app::SetNumber(session_, app::NumberSetting::WritePlaylist, playlist_->isChecked() ? 1 : 0);
}

void SetupDialog::TakeAutoFill() {
    const bool wanted = autoFill_->isChecked();
    // An untouched box ends the matter here, with no save, no change to the opt-in and no message.
    if (wanted == autoFillWas_) {
        return;
    }
    // The opt-in records the music folder and extensions of the settings: those just chosen,
    // written first so that the stick's own file says the same.
    app::SaveSessionSettings(session_);
    const app::OptInOutcome outcome =
        wanted ? app::OptInWorkingStick(session_, {}) : app::OptOutWorkingStick(session_);
    // An empty message means there is nothing to report. A failure is shown and skips the hint,
    // but OnSetupOk goes on to close the dialog, and the settings taken so far stay.
    if (const std::string message = app::OptInMessage(session_.speech, outcome); !message.empty()) {
        Error(this, services_, QString::fromStdString(message), BoxIcon::Error);
        return;
    }
    // Opted in, but nothing fills the stick until the watcher runs: the command that starts it.
    if (const std::string hint = wanted ? app::WatcherEnableHint(session_.speech) : std::string();
        !hint.empty()) {
        // Reached only after opting in with a hint to give; for opting out the hint is an empty
        // string and no box appears.
        services_.showMessage(this, {QString::fromStdString(hint), services_.speech.Tr("確認"),
                                     BoxIcon::None, BoxButtons::Ok});
    }
}

void SetupDialog::OnCreateList() {
    // A list is made with the extensions the form shows now.
    const QByteArray further = ToCodePage(session_.codePage, furtherExtensions_->text());
    app::SetExtensionList(session_, app::TextSetting::MoreExtensions, further.constData());

    const QByteArray name = ToCodePage(session_.codePage, fileName_->text());
    // The array starts zeroed and at most its size minus one bytes are copied, so the name is
    // terminated even when a longer one is cut.
    char listName[app::kSettingTextMostBytes + 1] = {};
    std::strncpy(listName, name.constData(), sizeof listName - 1);

    // One scan object serves all the steps below, and each early return destroys it along with
    // this call.
    app::FolderScan scan(session_, app::ScanKind::Create, services_.startScanThread);
    // The name is checked before the user is asked for a folder, so an empty or taken name costs
    // no further steps. Other results carry on.
    switch (scan.NameList(listName)) {
        case app::ScanSetup::ListNameEmpty:
            Error(this, services_, services_.speech.Tr("ファイル名が空白です。"), BoxIcon::None);
            return;
        case app::ScanSetup::ListNameTaken:
            Error(this, services_, services_.speech.Tr("同一ファイル名が存在します。"),
                  BoxIcon::None);
            return;
        default:
            break;
    }
    // Without a folder the scan is abandoned and the method ends without a message; the form stays
    // open for another try.
    if (!BrowseForMusicFolder(this, services_, session_, scan,
                              services_.speech.Tr("曲の入っているフォルダを選択してください"))) {
        scan.Abandon();
        return;
    }
    // Runs between the folder choice and Finish, so its outcome can still affect the list being
    // written.
    RunExtensionPrompt(this, services_, session_, scan);

    // The start-up form takes the new list into use.
    const app::ScanOutcome outcome =
        scan.Finish(/*takeIntoUse=*/!fromButton_, /*saveSettings=*/false);
    // A cancelled scan is neither a success nor an error: no message is shown, and OK stays as it
    // was.
    if (outcome == app::ScanOutcome::Cancelled) {
        return;
    }
    const bool created = outcome == app::ScanOutcome::Done;
    if (created) {
        services_.showMessage(this, {services_.speech.Tr("ﾌﾟﾚｲﾘｽﾄを作成しました。"),
                                     services_.speech.Tr("確認"), BoxIcon::None, BoxButtons::Ok});
        TellSongsLeftOut(this, services_, scan);
        // This lifts the lock OnInitDialog put on OK in the start-up form; in the normal form OK
        // was enabled all along.
        ok_->setEnabled(true);
        {
            // exec() blocks until the viewer is closed, and the inner block destroys it before the
            // file list is filled again.
            NewSongsDialog viewer(this, session_, /*viewOnly=*/true);
            viewer.SetListName(FromCodePage(session_.codePage, listName));
            viewer.exec();
        }
        // The new file is a song list file of the working directory now; list it so that OK
        // keeps it in the start-up form instead of switching to another list found earlier.
        FillSongListFiles();
    } else {
        Error(this, services_, services_.speech.Tr("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。"),
              BoxIcon::Error);
    }
    // Comes last because it closes the dialog, and needs the refilled file list: OnSetupOk takes
    // the song list from the item selected there.
    if (!fromButton_ && created) {
        OnSetupOk();
    }
}

}  // namespace tunvale::ui
