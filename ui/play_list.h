// The song list window: the song list in order or sorted, its waiting share, and the edits
// reset all, reset selected and exclude selected.
#pragma once

#include <QDialog>

namespace tunvale::ui {

class PlayList : public QDialog {
    Q_OBJECT
public:
    explicit PlayList(QWidget* parent = nullptr);
};

}  // namespace tunvale::ui
