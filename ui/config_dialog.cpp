/*
 * Fills the Setup form from the global Settings, writes it back on OK, and drives the creation of
 * a new song list file. OnSetupOk is the one way from the controls back to Settings; the OK
 * button, accept() and a successful creation in the start-up form all lead to it. OnCreateList
 * puts the new file name into Settings.PLAY while the folder choice and the scan run, then
 * restores it. Because these globals are shared with code outside the dialog, the order of the
 * steps matters.
 */
#include "config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstring>
#include <string>
#include <vector>

#include "add_list.h"
#include "code_page_text.h"
#include "dialogs.h"
#include "message_box.h"
#include "pcrt.h"
#include "platform/file_system.h"
#include "play_state.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"

namespace tunvale::ui {

namespace {

// The position is the value stored in COMBODEF, so reordering or inserting entries changes what a
// saved setting means; index 3 is " 240MB". The range check in OnInitDialog has to match the
// number of entries.
constexpr const char* kCapacityTexts[] = {"  30MB", "  60MB", " 120MB", " 240MB",
                                          " 480MB", " 960MB", "1920MB"};

// A song list file: a name ending in .dat, .Dat or .DAT, and exactly the list's size.
bool IsSongListFile(const FolderEntry& entry) {
    if (entry.isFolder || (entry.size & 0xffffffffu) != kSongListBytes) {
        return false;
    }
    const std::string& name = entry.name;
    if (name.size() < 4) {
        return false;
    }
    const std::string ending = name.substr(name.size() - 4);
    return ending == ".dat" || ending == ".Dat" || ending == ".DAT";
}

void Error(QWidget* parent, const QString& text, BoxIcon icon) {
    ShowMessage(parent, {text, QStringLiteral("エラー"), icon, BoxButtons::Ok});
}

}  // namespace

CConfig::CConfig(QWidget* parent) : TemplateDialog(parent, 178, 228, QStringLiteral("Setup")) {
    auto* create =
        Place(new QPushButton(QStringLiteral("プレイリスト作成"), this), 1002, 12, 14, 73, 14);
    fileName_ = Place(new QLineEdit(this), 1029, 88, 14, 79, 14);
    songListFiles_ = Place(new QListWidget(this), 1004, 88, 35, 79, 76);
    listLabel_ = Place(new QLabel(QStringLiteral("プレイリスト変更"), this), 1031, 16, 37, 65, 8);
    capacity_ = Place(new QComboBox(this), 1016, 40, 114, 43, 84);
    defaultLabel_ = Place(new QLabel(QStringLiteral("ﾃﾞﾌｫﾙﾄ"), this), 1030, 11, 117, 25, 8);
    album_ = Place(new QCheckBox(QStringLiteral("ランダムアルバム伝送を使用する。"), this), 1026,
                   10, 137, 141, 13);
    startupPlay_ =
        Place(new QCheckBox(QStringLiteral("起動時に一曲再生する。"), this), 1025, 10, 152, 98, 13);
    autoMaintenance_ = Place(new QCheckBox(QStringLiteral("オートメンテナンスを使う。"), this),
                             1027, 10, 167, 136, 13);
    ok_ = Place(new QPushButton(QStringLiteral("OK"), this), 1, 32, 207, 50, 14);
    ok_->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("キャンセル"), this), 2, 96, 207, 50, 14);

    // Never shown: their contents take part in creation and OK only.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{fileName_, songListFiles_, listLabel_, album_}) {
        hidden->hide();
    }

    capacity_->setEditable(true);
    capacity_->setInsertPolicy(QComboBox::NoInsert);
    capacity_->setMaxVisibleItems(7);
    // The template's height is that of the open drop-down; the closed box is one line.
    capacity_->resize(capacity_->width(), capacity_->sizeHint().height());
    songListFiles_->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(create, &QPushButton::clicked, this, &CConfig::OnCreateList);
    connect(ok_, &QPushButton::clicked, this, &CConfig::OnSetupOk);
    // Cancel skips OnSetupOk, so the controls do not reach Settings; MUSICDIR and ROOTDIR set by
    // an earlier creation stay as they are.
    connect(cancel, &QPushButton::clicked, this, &CConfig::reject);
}

void CConfig::OnInitDialog() {
    startupPlay_->setChecked(Settings.STARTUP == 1);
    album_->setChecked(Settings.ALBUM == 1);
    autoMaintenance_->setChecked(Settings.AUTOMNT == 1);

    for (const char* text : kCapacityTexts) {
        capacity_->addItem(QString::fromLatin1(text));
    }
    // -1 leaves the box without a selection; a stored 7, for example, names no item.
    capacity_->setCurrentIndex(Settings.COMBODEF >= 0 && Settings.COMBODEF <= 6 ? Settings.COMBODEF
                                                                                : -1);

    fileName_->setText(QString::fromLatin1(kDefaultSongListName));

    // The start-up form: OK stays disabled until a creation succeeds. The hidden controls have
    // been filled all the same, because OnSetupOk reads them in this form too.
    if (SetupFromButton == 0) {
        defaultLabel_->hide();
        capacity_->hide();
        autoMaintenance_->hide();
        startupPlay_->hide();
        ok_->setEnabled(false);
    }

    FillSongListFiles();
}

void CConfig::FillSongListFiles() {
    songListFiles_->clear();
    std::vector<FolderEntry> entries;
    if (!Files().ListFolder(".", entries)) {
        return;  // a working directory that cannot be listed offers no list
    }
    int current = -1;
    for (const FolderEntry& entry : entries) {
        if (!IsSongListFile(entry)) {
            continue;
        }
        auto* item = new QListWidgetItem(FromCodePage(entry.name.c_str()), songListFiles_);
        // The name as the file system holds it, for PLAY.
        item->setData(Qt::UserRole, QByteArray::fromStdString(entry.name));
        if (current < 0 && entry.name == Settings.PLAY) {
            current = songListFiles_->count() - 1;
        }
    }
    // When PLAY names none of the listed files, the first row is selected, and OK then switches
    // PLAY to that file.
    if (songListFiles_->count() > 0) {
        songListFiles_->setCurrentRow(current >= 0 ? current : 0);
    }
}

void CConfig::OnSetupOk() {
    SetupConfirmed = 1;
    Settings.COMBODEF = capacity_->currentIndex();

    char previous[kSettingTextBytes];
    // Taken before PLAY is overwritten, so that the comparison below can tell whether the list
    // changed.
    std::memcpy(previous, Settings.PLAY, sizeof previous);
    const QListWidgetItem* chosen = songListFiles_->currentItem();
    if (chosen != nullptr && chosen->isSelected()) {
        SetText(Settings.PLAY, chosen->data(Qt::UserRole).toByteArray().constData());
    }

    CountSongs();
    PickImage = ListImage;
    if (std::strncmp(previous, Settings.PLAY, kSettingTextBytes) != 0) {
        // The album position belongs to the list that was in use.
        std::memset(Settings.ADIR, 0, sizeof Settings.ADIR);
    }

    Settings.STARTUP = startupPlay_->isChecked() ? 1 : 0;
    Settings.ALBUM = album_->isChecked() ? 1 : 0;
    Settings.AUTOMNT = autoMaintenance_->isChecked() ? 1 : 0;
    // The base version closes the dialog; accept() is overridden to call this method and would
    // recurse without end.
    QDialog::accept();
}

void CConfig::OnCreateList() {
    const QByteArray name = ToCodePage(fileName_->text());
    // In the start-up form the name goes into PLAY before the snapshot is taken, so restorePlay
    // brings back the new name, even after a cancel. With PLAY "old.dat" and the name "new.dat",
    // PLAY ends as "new.dat" in the start-up form and as "old.dat" in the normal one.
    if (SetupFromButton == 0) {
        SetText(Settings.PLAY, name.constData());
    }
    // Every way out restores PLAY: the new list is only made here, not taken into use.
    char restore[kSettingTextBytes];
    std::memcpy(restore, Settings.PLAY, sizeof restore);
    const auto restorePlay = [&restore] { std::memcpy(Settings.PLAY, restore, sizeof restore); };
    SetText(Settings.PLAY, name.constData());

    if (Settings.PLAY[0] == '\0') {
        Error(this, QStringLiteral("ファイル名が空白です。"), BoxIcon::None);
        restorePlay();
        return;
    }
    if (Files().Exists(Settings.PLAY)) {
        Error(this, QStringLiteral("同一ファイル名が存在します。"), BoxIcon::None);
        restorePlay();
        return;
    }

    AddMode = 0;
    if (!BrowseForMusicFolder(this, QStringLiteral("曲の入っているフォルダを選択してください"))) {
        restorePlay();
        return;
    }
    SetText(Settings.MUSICDIR, ScanFolder);
    // 2 stands for no result yet: if the prompt closes without another value stored, the creation
    // ends without a message. 1 means created, and any other value is reported as a failure.
    ScanResult.store(2, std::memory_order_release);
    {
        Pcrt prompt(this);
        prompt.exec();
    }

    // Acquire pairs with a release store of the result, so what the storing thread wrote before it
    // is visible here.
    const int result = ScanResult.load(std::memory_order_acquire);
    if (result == 2) {
        restorePlay();
        return;
    }
    const bool created = result == 1;
    if (created) {
        SetText(Settings.ROOTDIR, ScanFolder);
        ShowMessage(this, {QStringLiteral("ﾌﾟﾚｲﾘｽﾄを作成しました。"), QStringLiteral("確認"),
                           BoxIcon::None, BoxButtons::Ok});
        ok_->setEnabled(true);
        ScanImage = ListImage;
        AddListViewOnly = 1;
        {
            CAddList viewer(this);
            viewer.exec();
        }
        AddListViewOnly = 0;
    } else {
        Error(this, QStringLiteral("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。"), BoxIcon::Error);
    }
    // Must come before FillSongListFiles, which selects the row that matches PLAY. In the normal
    // form that is the list in use, so a later OK does not switch to the new file.
    restorePlay();
    if (created) {
        // The new file is a song list file of the working directory now; list it so that OK
        // keeps it in the start-up form instead of switching to another list found earlier.
        FillSongListFiles();
    }
    // The start-up form confirms itself. The refill has to come first, since OnSetupOk takes PLAY
    // from the selected row.
    if (SetupFromButton == 0 && created) {
        OnSetupOk();
    }
}

}  // namespace tunvale::ui
