// The chooser of the working folder, shown when the program starts without a folder in one
// that holds no settings file (as from the desktop's menu): the mounted removable drives with
// their size and free space, and "another folder…".
#pragma once

#include <vector>

#include "app/drive_choice.h"
#include "dialog_template.h"
#include "platform/drives.h"
#include "services.h"

class QLabel;
class QListWidget;

namespace tunvale::ui {

inline constexpr int kDriveListId = 1101;
inline constexpr int kDriveNoteId = 1102;

// One drive's row: its label, size and free space ("MUSIC  7.4 GB (空き 3.1 GB)").
QString DriveRowText(const UiSpeech& speech, const Drive& drive);

class DriveChooser : public TemplateDialog {
    Q_OBJECT
  public:
    // "Another folder…" opens the folder chooser at `startFolder` (empty: the home folder).
    DriveChooser(const Services& services, const DriveList& drives, QWidget* parent = nullptr,
                 const QString& startFolder = QString());

    // After an accepted run: the folder chosen and whether it is a drive's.
    const app::DriveChoice& Choice() const { return choice_; }

  public slots:
    void accept() override;

  private:
    const Services& services_;
    std::vector<Drive> drives_;
    QListWidget* list_ = nullptr;
    QString startFolder_;
    app::DriveChoice choice_;
};

}  // namespace tunvale::ui
