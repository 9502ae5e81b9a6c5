/*
 * Shows the scanned songs of a session as text rows and reports acceptance or rejection through
 * the dialog result. The constructor only builds and connects the controls; OnInitDialog sets the
 * title and fills the list, so SetListName has to be called before it runs. The session is held by
 * reference and must outlive the dialog.
 */
#include "new_songs_dialog.h"

#include <QListWidget>
#include <QPushButton>

#include "app/settings_view.h"
#include "app/song_rows.h"
#include "code_page_text.h"
#include "ui_text.h"

namespace tunvale::ui {

// The base class is constructed before speech_, so the caption needs a temporary UiSpeech of its
// own.
NewSongsDialog::NewSongsDialog(QWidget* parent, const app::Session& session, bool viewOnly)
    : TemplateDialog(parent, session.speech, 555, 296,
                     UiSpeech(session.speech).Tr("プレイリスト追加確認")),
      session_(session),
      speech_(session.speech),
      viewOnly_(viewOnly) {
    auto* ok = Place(new QPushButton(speech_.Tr("OK"), this), 1, 35, 275, 50, 14);
    ok->setDefault(true);
    cancel_ = Place(new QPushButton(speech_.Tr("ｷｬﾝｾﾙ"), this), 2, 105, 275, 50, 14);
    list_ = Place(new QListWidget(this), 1027, 34, 7, 514, 254);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting would move the header away from the top and lose the order of the scan.
    list_->setSortingEnabled(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setUniformItemSizes(true);

    connect(ok, &QPushButton::clicked, this, &NewSongsDialog::OnOK);
    connect(cancel_, &QPushButton::clicked, this, &NewSongsDialog::OnCancel);
    setTabOrder(ok, cancel_);
    setTabOrder(cancel_, list_);
}

void NewSongsDialog::OnInitDialog() {
    if (viewOnly_) {
        cancel_->hide();
    }
    setWindowTitle(listName_.isEmpty()
                       ? FromCodePage(session_.codePage,
                                      app::GetText(session_, app::TextSetting::SongListName))
                       : listName_);

    // The header is an ordinary item at row 0, so the first song is at row 1.
    list_->addItem(speech_.Tr(app::SongRowHeader()));
    for (const app::SongRow& row : app::ScannedSongRows(session_)) {
        list_->addItem(FromCodePage(session_.codePage, row.text.data(),
                                    static_cast<qsizetype>(row.text.size())));
    }
    list_->show();
}

// Calls the base class directly: accept() is overridden to call this method, so going through it
// would recurse without end.
void NewSongsDialog::OnOK() {
    QDialog::accept();
}

void NewSongsDialog::OnCancel() {
    QDialog::reject();
}

}  // namespace tunvale::ui
