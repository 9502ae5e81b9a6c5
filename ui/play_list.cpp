/*
 * Shows the session's songs in two views that share one place, in list order and sorted, and turns
 * buttons and double-clicks into edits or playback. RefreshLists is the one path from file to
 * screen: it loads the list into the session, gives both views the same song values behind a
 * header value, and draws the bar and summary from that same load. An edit asks first, works on
 * the session, reports the outcome and reloads only after success. sortedView_ decides which view
 * is visible and so whose selection an edit uses.
 */
#include "play_list.h"

#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <cstring>
#include <optional>
#include <vector>

#include "app/settings_view.h"
#include "app/song_list.h"
#include "app/song_rows.h"
#include "code_page_text.h"
#include "song_list_view.h"
#include "song_play.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

// Both views get this same extent at every refresh, whatever the length of their row texts.
constexpr int kHorizontalExtent = 2000;
// As many rows as the list can hold songs; with the header row that leaves out the last song
// of a full list, as the fixed-size buffer always has.
constexpr std::size_t kSelectionLimit = app::kMostSongs;

// The bar's colour steps by percentage: red below 10, yellow from 10 to below 20, blue from 20, so
// 15 gives yellow.
const QColor kBarRed(255, 0, 0);
const QColor kBarYellow(255, 255, 0);
const QColor kBarBlue(0, 0, 255);

// Asks a Yes/No question with No as the default; true only for Yes.
bool AskYes(QWidget* parent, const Services& services, const QString& text,
            const QString& caption) {
    BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = BoxButtons::YesNoDefaultNo;
    return services.showMessage(parent, request) == QMessageBox::Yes;
}

// A result message: OK only, the application's name as its caption.
void Tell(QWidget* parent, const Services& services, const QString& text) {
    BoxRequest request;
    request.text = text;
    services.showMessage(parent, request);
}

}  // namespace

PlayList::PlayList(QWidget* parent, const Services& services, app::Session& session,
                   PlayState* play)
    : TemplateDialog(parent, services.speech.Core(), 555, 295, services.speech.Tr("プレイリスト")),
      services_(services),
      session_(session),
      play_(play) {
    // Created in the order of the keyboard focus chain; the sort button gets the focus.
    const auto button = [this](int id, const QString& text, int x, int width = 61) {
        // The buttons share one row at y 275 with height 13, so callers give only x and, where the
        // text needs more than 61, a width.
        return Place(new QPushButton(text, this), id, x, 275, width, 13);
    };
    connect(button(1001, services_.speech.Tr("並べ替え"), 247), &QPushButton::clicked, this,
            &PlayList::OnSort);
    connect(button(1002, services_.speech.Tr("全てを未伝送"), 7), &QPushButton::clicked, this,
            &PlayList::OnResetAll);
    connect(button(1006, services_.speech.Tr("選択曲を未伝送"), 79), &QPushButton::clicked, this,
            &PlayList::OnResetSelected);
    connect(button(1003, services_.speech.Tr("選択曲を除外"), 151, 70), &QPushButton::clicked, this,
            &PlayList::OnExcludeSelected);
    // Both views take the same rectangle, so one of them must be hidden at any time; RefreshLists
    // and OnSort see to that through sortedView_.
    orderList_ = Place(new SongListView(false, session_, this), 1004, 34, 7, 514, 254);
    sortedList_ = Place(new SongListView(true, session_, this), 1005, 34, 7, 514, 254);
    connect(orderList_, &QAbstractItemView::doubleClicked, this,
            [this] { OnDoubleClick(orderList_); });
    connect(sortedList_, &QAbstractItemView::doubleClicked, this,
            [this] { OnDoubleClick(sortedList_); });

    waitingBar_ = Place(new QProgressBar(this), 1017, 12, 7, 10, 254);
    waitingBar_->setOrientation(Qt::Vertical);
    waitingBar_->setTextVisible(false);

    summary_ = Place(new QLabel(this), 1018, 10, 262, 125, 9);
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PlayList::OnInitDialog() {
    const char* play = app::GetText(session_, app::TextSetting::SongListName);
    // strnlen bounds the read: it ends at the terminator or after kSettingTextMostBytes + 1 bytes,
    // whichever comes first.
    setWindowTitle(
        FromCodePage(session_.codePage, play,
                     static_cast<qsizetype>(strnlen(play, app::kSettingTextMostBytes + 1))));
    // Must be set before RefreshLists, which takes the visibility of both views from it.
    sortedView_ = 0;
    RefreshLists();
}

// Edits take their selection from this view alone; rows still selected in the hidden view play no
// part.
SongListView* PlayList::shownList() const {
    return sortedView_ == 0 ? orderList_ : sortedList_;
}

void PlayList::RefreshLists() {
    // Both views are emptied before the load replaces the session's list, so no row is left that
    // stands for an entry of the earlier one.
    orderList_->ResetContent();
    sortedList_->ResetContent();
    // A list that cannot be read shows as empty (its image is emptied then).
    [[maybe_unused]] const app::ListOutcome loaded = app::LoadSongList(session_);

    const std::vector<unsigned> songs = app::SongRowValues(session_);
    // Each vector begins with one header value, so row 0 is the header and three songs make four
    // rows. EditSelected and OnDoubleClick skip row 0 on that basis.
    std::vector<unsigned> inOrder{kHeaderInOrder};
    std::vector<unsigned> sorted{kHeaderSorted};
    inOrder.insert(inOrder.end(), songs.begin(), songs.end());
    sorted.insert(sorted.end(), songs.begin(), songs.end());
    orderList_->SetItems(std::move(inOrder));
    orderList_->SetHorizontalExtent(kHorizontalExtent);
    sortedList_->SetItems(std::move(sorted));
    sortedList_->SetHorizontalExtent(kHorizontalExtent);

    orderList_->setVisible(sortedView_ == 0);
    sortedList_->setVisible(sortedView_ == 1);

    const app::ListSummary share = app::SummarizeList(session_);
    waitingBar_->setRange(0, 100);
    waitingBar_->setValue(0);
    // With no songs the bar stays at 0 and keeps its former colour. A share of 0 percent turns it
    // red but leaves it empty, and a share above 100 is not passed to the bar.
    if (share.count != 0) {
        QPalette palette = waitingBar_->palette();
        palette.setColor(QPalette::Highlight, share.percent < 10   ? kBarRed
                                              : share.percent < 20 ? kBarYellow
                                                                   : kBarBlue);
        waitingBar_->setPalette(palette);
        if (share.percent >= 1 && share.percent <= 100) {
            waitingBar_->setValue(static_cast<int>(share.percent));
        }
    }

    summary_->setText(QString::fromStdString(share.text));
}

void PlayList::OnSort() {
    // RefreshLists has filled both views already, so switching only swaps their visibility and
    // does not read the file again.
    sortedView_ = sortedView_ == 0 ? 1 : 0;
    sortedList_->setVisible(sortedView_ == 1);
    orderList_->setVisible(sortedView_ == 0);
}

void PlayList::OnResetAll() {
    if (!AskYes(this, services_, services_.speech.Tr("全てを未伝送にします。よろしいですか？"),
                services_.speech.Tr("全てを未伝送確認"))) {
        return;
    }
    if (app::ResetAll(session_) == app::ListOutcome::Done) {
        Tell(this, services_, services_.speech.Tr("全てを未伝送にしました。"));
        RefreshLists();
    } else {
        Tell(this, services_, services_.speech.Tr("全てを未伝送に出来ませんでした。"));
    }
}

void PlayList::OnResetSelected() {
    EditSelected(Edit::ResetSelected);
}

void PlayList::OnExcludeSelected() {
    EditSelected(Edit::ExcludeSelected);
}

void PlayList::EditSelected(Edit edit) {
    const bool reset = edit == Edit::ResetSelected;
    if (!AskYes(this, services_,
                reset ? services_.speech.Tr("選択曲を未伝送にします。よろしいですか？")
                      : services_.speech.Tr("選択曲を除外します。よろしいですか？"),
                reset ? services_.speech.Tr("選択曲を未伝送確認")
                      : services_.speech.Tr("選択曲を除外確認"))) {
        return;
    }

    SongListView* list = shownList();
    const std::vector<int> rows = list->SelectedRows(kSelectionLimit);

    std::vector<unsigned> entries;
    for (const int row : rows) {
        if (row == 0 || !app::IsListSong(session_, list->ItemValue(row))) {
            continue;  // the header row
        }
        // Row values count songs from 1 while the edit takes entries from 0, so value 5 becomes
        // entry 4. The IsListSong test above has to come first, so that only values of songs are
        // converted.
        entries.push_back(list->ItemValue(row) - 1);
    }

    // An empty selection is not stopped here: the edit then gets an empty vector, and its outcome
    // picks the message.
    if (app::EditEntries(session_, reset ? app::EntryEdit::Reset : app::EntryEdit::Exclude,
                         entries) == app::ListOutcome::Done) {
        Tell(this, services_,
             reset ? services_.speech.Tr("選択曲を未伝送にしました。")
                   : services_.speech.Tr("選択曲を除外しました。"));
        RefreshLists();
    } else {
        // The lists stay as they are; the changed records keep their new state in the image
        // and show it when their rows are painted again.
        Tell(this, services_,
             reset ? services_.speech.Tr("選択曲を未伝送に出来ませんでした。")
                   : services_.speech.Tr("選択曲を除外出来ませんでした。"));
    }
}

void PlayList::OnDoubleClick(SongListView* list) {
    const int row = list->CurrentRow();
    if (row <= 0) {
        return;  // no current row, or the header row
    }
    // No song for the value, a missing file or an overlong path ends the double-click silently,
    // before the play flag or the desktop is touched.
    const std::optional<app::SongRow> song = app::ListSongRow(session_, list->ItemValue(row));
    if (!song || song->state == app::SongRowState::Missing ||
        song->state == app::SongRowState::PathTooLong) {
        return;
    }
    // Set before the file is handed over, so that the window's own play is already held off when
    // the song opens. play_ may be null, and outside continuous play the flag is left alone.
    if (play_ != nullptr && play_->ContinuousPlay == 1) {
        play_->PlaySuppressed = 1;
    }
    services_.openWithDesktop(
        QByteArray(song->path.data(), static_cast<qsizetype>(song->path.size())), std::string());
}

}  // namespace tunvale::ui
