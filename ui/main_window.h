// The main window (template 102): the start-up sequence, the buttons, the capacity box, the
// transfer run with its watch timer, the free-space title, the tray icon and song play.
#pragma once

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>

#include "app/fill_run.h"
#include "app/session.h"
#include "eject_item.h"
#include "platform/language.h"
#include "services.h"
#include "song_play.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace tunvale::ui {

class DialogUnits;
struct ControlLayout;

inline constexpr int kTransferTimerId = 32767;
inline constexpr int kTransferTimerMs = 50;
inline constexpr int kAboutCommandId = 16;
inline constexpr const char* kTemplateCaption = "tunvale Ver1.0";
inline constexpr const char* kTrayTip = "Tunvale";
inline constexpr const char* kAboutItemText = TrMark("tunvaleのﾊﾞｰｼﾞｮﾝ情報(&A)...");
// The animation cycle of a run, in ticks of the watch timer.
inline constexpr int kAnimationTicks = 28;

// "Tunvale (%dMB Free)" for that many free bytes (whole MB, truncated).
QString FreeSpaceTitle(const UiSpeech& speech, std::uint64_t freeBytes);

// The bar colour of a run at `percent`: red below 10, white to 29, yellow to 59, then green.
QColor BarColour(int percent);

// A picture that reports clicks.
class ClickablePicture : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class MainWindow : public QDialog {
    Q_OBJECT
  public:
    // The window works on `session` (its working folder), which it keeps for its lifetime, and
    // asks the desktop through its own copy of `services`, which its dialogs are handed.
    MainWindow(const Services& services, std::unique_ptr<app::Session> session,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    app::Session& Session() { return *session_; }
    // Song play's flags; SongListPresent is set at start-up.
    PlayState& Play() { return play_; }
    // qMp3 existed (or was created) at start-up.
    bool TransferFolderPresent() const { return transferFolderPresent_; }

    // The start-up sequence. False when it ended early; QuitRequested() then tells whether
    // the program is to end without showing the window.
    bool OnInitDialog();
    bool QuitRequested() const { return quitRequested_; }

    // The one timer handler: 32767 watches a transfer run, 32766 drives continuous play.
    void OnTimer(int id);

    // The free-space title, only while no run is under way.
    void UpdateFreeSpaceTitle();

    // The capacity box's item, or -1 when nothing is selected or a text was typed.
    int SelectedCapacityItem() const;

    int AnimationStep() const { return animationStep_; }
    int ProgressRow() const { return progressRow_; }
    QSystemTrayIcon* TrayIcon() const { return tray_; }
    bool TransferTimerActive() const { return transferTimer_.isActive(); }
    bool PlayTimerActive() const { return playTimer_.isActive(); }

  public slots:
    void OnStart();
    void OnOK();
    void OnAdd();
    void OnFolder();
    void OnSetup();
    void OnPlayList();
    void OnPictureClicked();
    void OnSysCommand(int id);
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // Escape and the close box: refused like Exit while a run is under way.
    void reject() override;
    void done(int result) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    QWidget* CreateControl(const ControlLayout& item, const DialogUnits& du);
    // The start-up steps, in order.
    void CentreOnScreen();
    void AddAboutItem();
    bool TakeFolderLock();
    bool RunStartup();
    void RunStartupMaintenance();
    bool AskForTransferFolder();
    void EnableButtonsForFolder();
    void SelectCapacityItem(int item);
    void SetButtonsForRun(bool enabled);
    void SetBarPositions(int position);
    void SetBarColour(const QColor& colour);
    void ShowProgressLine();
    void StepAnimation();
    void OnTransferTick();
    void RefuseDuringRun();
    void AddTrayIcon();
    void RemoveTrayIcon();

    QPushButton* start_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* playList_ = nullptr;
    QPushButton* folder_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* setup_ = nullptr;
    QComboBox* capacity_ = nullptr;
    QListWidget* progressList_ = nullptr;  // 1006
    QLineEdit* progressBox_ = nullptr;     // 1003
    std::array<QLabel*, 5> animation_{};   // 1018 .. 1022
    ClickablePicture* picture_ = nullptr;  // 1024
    std::array<QProgressBar*, 3> bars_{};  // 1017, 1023, 1028
    QSystemTrayIcon* tray_ = nullptr;

    // Declared first, so that they outlive everything that works on them.
    const Services services_;
    std::unique_ptr<app::Session> session_;
    // The working folder's lock, taken first thing at start-up and let go with the window,
    // after run_ (declared below, so gone first) has seen its worker end.
    struct FolderHold {
        app::Session* session = nullptr;  // set once the lock is held
        ~FolderHold();
    } folderHold_;
    EjectItem eject_;
    PlayState play_;
    bool transferFolderPresent_ = false;
    QTimer transferTimer_;
    QTimer playTimer_;
    app::FillRun run_;
    bool quitRequested_ = false;
    bool capacityTyped_ = false;

    // The watch timer's own values: the next row of the hidden progress list (never reset,
    // so the list keeps every run), the percentage last shown and the animation step.
    int progressRow_ = 0;
    int lastShownPercent_ = 0;
    int animationStep_ = 0;
};

}  // namespace tunvale::ui
