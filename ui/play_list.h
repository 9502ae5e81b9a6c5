// The song list window: the song list in order or sorted, its waiting share, and the edits
// reset all, reset selected and exclude selected.
#pragma once

#include "app/session.h"
#include "dialog_template.h"
#include "services.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tunvale::ui {

class SongListView;
struct PlayState;

class PlayList : public TemplateDialog {
    Q_OBJECT
  public:
    // `play`: the main window's song play, held off while a song opened here plays (none
    // when the window has no song play).
    PlayList(QWidget* parent, const Services& services, app::Session& session,
             PlayState* play = nullptr);

    // 0: the list in order (1004) is shown; 1: the sorted list (1005). 0 at every opening.
    int SortedView() const { return sortedView_; }

    // Rebuilds both lists, the waiting bar and the summary line from the song list file.
    void RefreshLists();

  protected:
    // Runs when the window is first shown: the title, the list in order, the lists filled.
    void OnInitDialog() override;

  private:
    void OnSort();
    void OnResetAll();
    void OnResetSelected();
    void OnExcludeSelected();
    void OnDoubleClick(SongListView* list);

    enum class Edit { ResetSelected, ExcludeSelected };
    void EditSelected(Edit edit);

    SongListView* shownList() const;

    const Services& services_;
    app::Session& session_;
    PlayState* play_;
    int sortedView_ = 0;

    SongListView* sortedList_ = nullptr;  // 1005
    SongListView* orderList_ = nullptr;   // 1004
    QLabel* summary_ = nullptr;           // 1018
    QProgressBar* waitingBar_ = nullptr;  // 1017
};

}  // namespace tunvale::ui
