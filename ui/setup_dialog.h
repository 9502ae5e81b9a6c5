// Setup: the default capacity, start-up play and auto-maintenance, the formats of the collection
// and of the stick's player, filling the stick when it is plugged in, and the creation of a song
// list from a music folder. Its outcome is Confirmed() and the settings; "opened from the
// button" chooses between the normal form and the start-up form, in which only creation and
// Cancel can be used and a successful creation confirms the dialog by itself.
//
// Three controls are never shown: the file name for creation (always "qPlayLst.dat"), the
// song list files of the working directory (which OK switches songListName to) and the album
// switch.
#pragma once

#include "app/session.h"
#include "dialog_template.h"
#include "services.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tunvale::ui {

class SetupDialog : public TemplateDialog {
    Q_OBJECT
  public:
    // `fromButton`: opened by the main window's Setup button (the normal form), else at
    // start-up (the start-up form).
    SetupDialog(QWidget* parent, const Services& services, app::Session& session, bool fromButton);

    bool FromButton() const { return fromButton_; }
    // Closed with OK (or, in the start-up form, by a successful creation).
    bool Confirmed() const { return confirmed_; }

    // OK: reads the controls back into the settings, reloads the chosen song list and closes.
    void OnSetupOk();
    // "プレイリスト作成": creates a song list file from a chosen music folder.
    void OnCreateList();
    void accept() override { OnSetupOk(); }

  protected:
    void OnInitDialog() override;

  private:
    void FillSongListFiles();
    // Reads the format controls back into the settings.
    void TakeFormats();
    // Opts the stick in or out on this computer when the box was changed, and says how it went.
    void TakeAutoFill();

    const Services& services_;
    app::Session& session_;
    bool fromButton_;
    bool confirmed_ = false;
    QCheckBox* startupPlay_;
    QComboBox* capacity_;
    QLabel* listLabel_;
    QListWidget* songListFiles_;
    QLabel* defaultLabel_;
    QCheckBox* album_;
    QLineEdit* fileName_;
    QPushButton* ok_;
    QCheckBox* autoMaintenance_;
    QLineEdit* furtherExtensions_;  // moreExtensions
    QLabel* playerLabel_;
    QLineEdit* playerFormats_;  // playerFormats
    QLabel* qualityLabel_;
    QSpinBox* mp3Quality_;   // mp3Quality
    QCheckBox* cover_;       // withCover
    QCheckBox* freshSongs_;  // freshSongs
    QCheckBox* playlist_;    // writePlaylist
    // Not a setting of the stick: whether this computer fills it when it is plugged in.
    QCheckBox* autoFill_;
    bool autoFillWas_ = false;
    bool capacityTyped_ = false;
};

}  // namespace tunvale::ui
