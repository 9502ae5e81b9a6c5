// Setup: the default capacity, start-up play and auto-maintenance, and the creation of a song
// list from a music folder. Its outcome is SetupConfirmed and the settings; SetupFromButton
// chooses between the normal form and the start-up form, in which only creation and Cancel
// can be used and a successful creation confirms the dialog by itself.
//
// Three controls are never shown: the file name for creation (always "qPlayLst.dat"), the
// song list files of the working directory (which OK switches PLAY to) and the album switch.
#pragma once

#include "dialog_template.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tunvale::ui {

class CConfig : public TemplateDialog {
    Q_OBJECT
  public:
    explicit CConfig(QWidget* parent = nullptr);

    // OK: reads the controls back into the settings, reloads the chosen song list and closes.
    void OnSetupOk();
    // "プレイリスト作成": creates a song list file from a chosen music folder.
    void OnCreateList();
    void accept() override { OnSetupOk(); }

  protected:
    void OnInitDialog() override;

  private:
    void FillSongListFiles();

    QCheckBox* startupPlay_;
    QComboBox* capacity_;
    QLabel* listLabel_;
    QListWidget* songListFiles_;
    QLabel* defaultLabel_;
    QCheckBox* album_;
    QLineEdit* fileName_;
    QPushButton* ok_;
    QCheckBox* autoMaintenance_;
    bool capacityTyped_ = false;
};

}  // namespace tunvale::ui
