#include "main_window.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "app/capacity.h"
#include "app/folder_lock.h"
#include "app/scans.h"
#include "app/settings_view.h"
#include "app/startup.h"
#include "app/working_folder.h"
#include "capacity_box.h"
#include "code_page_text.h"
#include "dialog_units.h"
#include "dialogs.h"
#include "eject_item.h"
#include "pictures.h"
#include "platform/files.h"
#include "platform/text.h"
#include "play_list.h"
#include "song_play.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576;

}  // namespace

// The window's controls in creation order (which is also the keyboard focus order and the
// stacking order), with their ids and places in dialog units.
enum class ControlKind {
    Button,
    HiddenButton,
    CapacityBox,
    ProgressList,    // hidden
    AnimationFrame,  // hidden until a run; `picture` is its resource
    ProgressBox,     // hidden
    ClickPicture,    // the clickable picture
    Bar,             // horizontal progress bar
    HiddenBar,       // vertical, hidden
};

// How one control of the window is laid out: what it is, its id (also its object name), its
// text and its place in dialog units.
struct ControlLayout {
    ControlKind kind;
    int id;
    const char* text;
    int x, y, width, height;
    int picture = 0;
};

namespace {

using enum ControlKind;

constexpr ControlLayout kControls[] = {
    {Button, 1001, TrMark("Start"), 48, 4, 61, 16},
    {CapacityBox, 1016, nullptr, 2, 5, 43, 84},
    {Button, 1008, TrMark("Folder"), 48, 23, 61, 16},
    {Button, 1004, TrMark("PlayList"), 113, 23, 61, 16},
    {Button, 1002, TrMark("Add"), 177, 23, 61, 16},
    {Button, 1, TrMark("Exit"), 177, 4, 61, 16},
    {HiddenButton, 1005, "PlayCrt", 230, 4, 6, 16},
    {HiddenButton, 1007, "FolderCrt", 230, 23, 6, 16},
    {ProgressList, 1006, nullptr, 3, 20, 8, 9},
    {AnimationFrame, 1018, nullptr, 1, 21, 43, 19, 150},
    {AnimationFrame, 1019, nullptr, 1, 21, 43, 19, 151},
    {AnimationFrame, 1020, nullptr, 1, 21, 43, 19, 152},
    {AnimationFrame, 1021, nullptr, 1, 21, 43, 19, 147},
    {AnimationFrame, 1022, nullptr, 1, 21, 43, 19, 147},
    {ProgressBox, 1003, nullptr, 1, 19, 6, 12},
    {ClickPicture, 1024, nullptr, 1, 21, 43, 19, 149},
    {HiddenBar, 1017, nullptr, 19, 21, 11, 7},
    {HiddenBar, 1023, nullptr, 6, 21, 12, 6},
    {Bar, 1028, nullptr, 1, 43, 237, 8},
    {Button, 1009, TrMark("Setup"), 113, 4, 61, 16},
};

bool StartsHidden(ControlKind kind) {
    return kind == HiddenButton || kind == ProgressList || kind == AnimationFrame ||
           kind == ProgressBox || kind == HiddenBar;
}

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The capacity box: an item is chosen, or a capacity typed, which adds no item.
QComboBox* NewCapacityBox(QWidget* parent, const QRect& rect) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->setMaxVisibleItems(app::CapacityItemCount());
    // The template's height is that of the open drop-down; the closed box is one line.
    box->setGeometry(rect.x(), rect.y(), rect.width(), box->sizeHint().height());
    return box;
}

QLabel* NewAnimationFrame(QWidget* parent, const ControlLayout& item, const QRect& rect) {
    auto* label = new QLabel(parent);
    label->setGeometry(rect);
    label->setPixmap(ui::Picture(item.picture, rect.size()));
    // A frame covers the clickable picture below it as a whole, but lets the clicks through
    // to it.
    label->setAutoFillBackground(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLineEdit* NewProgressBox(QWidget* parent, const QRect& rect) {
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignCenter);
    box->setGeometry(rect);
    return box;
}

ClickablePicture* NewClickPicture(QWidget* parent, const ControlLayout& item, const QRect& rect) {
    auto* picture = new ClickablePicture(parent);
    picture->setGeometry(rect);
    picture->setPixmap(ui::Picture(item.picture, rect.size()));
    return picture;
}

QProgressBar* NewBar(QWidget* parent, Qt::Orientation orientation, const QRect& rect) {
    auto* bar = new QProgressBar(parent);
    bar->setOrientation(orientation);
    bar->setTextVisible(false);
    bar->setValue(0);
    bar->setGeometry(rect);
    return bar;
}

// The control that `item` describes, placed at `rect`, as a child of `parent`.
QWidget* NewControl(const UiSpeech& speech, QWidget* parent, const ControlLayout& item,
                    const QRect& rect) {
    switch (item.kind) {
        case Button:
        case HiddenButton: {
            // The hidden buttons are never seen; their texts stay as the template names them.
            auto* button = new QPushButton(
                item.kind == Button ? speech.Tr(item.text) : Text(item.text), parent);
            button->setGeometry(rect);
            return button;
        }
        case CapacityBox:
            return NewCapacityBox(parent, rect);
        case ProgressList: {
            auto* list = new QListWidget(parent);
            list->setGeometry(rect);
            return list;
        }
        case AnimationFrame:
            return NewAnimationFrame(parent, item, rect);
        case ProgressBox:
            return NewProgressBox(parent, rect);
        case ClickPicture:
            return NewClickPicture(parent, item, rect);
        case Bar:
        case HiddenBar:
            return NewBar(parent, item.kind == Bar ? Qt::Horizontal : Qt::Vertical, rect);
    }
    return nullptr;
}

QMessageBox::StandardButton Info(QWidget* parent, const Services& services, const QString& text) {
    return services.showMessage(parent,
                                {text, services.speech.Tr("確認"), BoxIcon::None, BoxButtons::Ok});
}

QMessageBox::StandardButton Error(QWidget* parent, const Services& services, const QString& text) {
    return services.showMessage(
        parent, {text, services.speech.Tr("エラー"), BoxIcon::Error, BoxButtons::Ok});
}

// The path of the transfer folder by the working folder's name (absolute as the window opens
// it), so the desktop opens the folder of this working folder whatever its own current folder.
QByteArray TransferFolderPath(const app::Session& session) {
    QByteArray path = QByteArray::fromStdString(session.folder.Path());
    if (!path.isEmpty() && !path.endsWith('/')) {
        path += '/';
    }
    return path + app::TransferFolderName();
}

}  // namespace

QString FreeSpaceTitle(const UiSpeech& speech, std::uint64_t freeBytes) {
    const std::uint64_t mb = freeBytes > kBytesPerMb - 1 ? freeBytes / kBytesPerMb : 0;
    return speech.Tr("Tunvale (%1MB Free)").arg(mb);
}

QColor BarColour(int percent) {
    if (percent < 10) {
        return QColor(255, 0, 0);
    }
    if (percent < 30) {
        return QColor(255, 255, 255);
    }
    if (percent < 60) {
        return QColor(255, 255, 0);
    }
    return QColor(0, 210, 0);
}

void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

MainWindow::MainWindow(const Services& services, std::unique_ptr<app::Session> session,
                       QWidget* parent)
    : QDialog(parent),
      services_(services),
      session_(std::move(session)),
      eject_(this, services_, *session_),
      run_(*session_) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Text(kTemplateCaption));
    setFont(DialogFont(services_.speech.Core()));
    CreateControls();

    transferTimer_.setInterval(kTransferTimerMs);
    connect(&transferTimer_, &QTimer::timeout, this, [this] { OnTimer(kTransferTimerId); });
    playTimer_.setInterval(kPlayTimerMs);
    connect(&playTimer_, &QTimer::timeout, this, [this] { OnTimer(kPlayTimerId); });
}

MainWindow::~MainWindow() {
    transferTimer_.stop();
    playTimer_.stop();
    // A run is never cut off: the window cannot close during one, and should it be torn
    // down otherwise, the worker still finishes and saves the list first (run_ joins it).
}

QWidget* MainWindow::CreateControl(const ControlLayout& item, const DialogUnits& du) {
    QWidget* control =
        NewControl(services_.speech, this, item, du.Rect(item.x, item.y, item.width, item.height));
    control->setObjectName(QString::number(item.id));
    if (StartsHidden(item.kind)) {
        control->hide();
    }
    return control;
}

void MainWindow::CreateControls() {
    const DialogUnits du(font());
    for (const ControlLayout& item : kControls) {
        CreateControl(item, du);
    }
    const auto find = [this]<typename T>(int id, T*& member) {
        member = findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
    };
    find(1001, start_);
    find(1016, capacity_);
    find(1008, folder_);
    find(1004, playList_);
    find(1002, add_);
    find(1, exit_);
    find(1009, setup_);
    find(1006, progressList_);
    find(1003, progressBox_);
    find(1024, picture_);
    for (std::size_t i = 0; i < animation_.size(); ++i) {
        find(1018 + static_cast<int>(i), animation_[i]);
    }
    find(1017, bars_[0]);
    find(1023, bars_[1]);
    find(1028, bars_[2]);

    start_->setDefault(true);
    // A typed capacity counts as no selection; choosing an item again undoes that.
    connect(capacity_->lineEdit(), &QLineEdit::textEdited, this, [this] { capacityTyped_ = true; });
    connect(capacity_, &QComboBox::activated, this, [this] { capacityTyped_ = false; });

    // The animation pictures lie over the clickable picture, as the template stacks them.
    for (QLabel* frame : animation_) {
        frame->raise();
    }

    connect(picture_, &ClickablePicture::clicked, this, &MainWindow::OnPictureClicked);
    connect(start_, &QPushButton::clicked, this, &MainWindow::OnStart);
    connect(add_, &QPushButton::clicked, this, &MainWindow::OnAdd);
    connect(playList_, &QPushButton::clicked, this, &MainWindow::OnPlayList);
    connect(folder_, &QPushButton::clicked, this, &MainWindow::OnFolder);
    connect(exit_, &QPushButton::clicked, this, &MainWindow::OnOK);
    connect(setup_, &QPushButton::clicked, this, &MainWindow::OnSetup);

    setFixedSize(du.Size(241, 52));
}

bool MainWindow::OnInitDialog() {
    CentreOnScreen();
    AddAboutItem();
    eject_.AddToWindowMenu();
    setWindowIcon(MainIcon());
    if (!TakeFolderLock() || !RunStartup()) {
        quitRequested_ = true;
        return false;
    }
    FillCapacityItems(services_.speech.Core(), *capacity_);
    SelectCapacityItem(app::GetNumber(*session_, app::NumberSetting::CapacityItem));
    app::MarkRunIdle(*session_);
    EnableButtonsForFolder();
    for (QProgressBar* b : bars_) {
        b->setRange(0, 100);
    }
    StartupPlay(services_, *session_, play_, [this] { playTimer_.start(); });
    AddTrayIcon();
    return true;
}

void MainWindow::CentreOnScreen() {
    // Before anything opens over it: the dialogs of the start-up are placed over this window
    // while it is still hidden.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainWindow::AddAboutItem() {
    // Linux window managers keep the title bar menu to themselves, so the About item lives in
    // the window's own context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    auto* about = new QAction(services_.speech.Tr(kAboutItemText), this);
    about->setObjectName(QString::number(kAboutCommandId));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommandId); });
    addAction(about);
}

MainWindow::FolderHold::~FolderHold() {
    if (session != nullptr) {
        app::UnlockWorkingFolder(*session);
    }
}

bool MainWindow::TakeFolderLock() {
    // Before anything is read or written: the start-up's settings save and maintenance
    // change the folder, and another process working on it would lose them or its own.
    const app::LockOutcome outcome = app::LockWorkingFolder(*session_);
    if (outcome != app::LockOutcome::kHeld) {
        const std::string text = app::LockMessage(*session_, outcome);
        std::fprintf(stderr, "tunvale: %s\n", text.c_str());
        Error(this, services_, QString::fromStdString(text));
        return false;
    }
    folderHold_.session = session_.get();
    return true;
}

bool MainWindow::RunStartup() {
    app::Startup startup(*session_);
    for (;;) {
        switch (startup.Next()) {
            case app::StartupStep::FirstRunMessage:
                RunFirstRunMessage(this, services_.speech);
                break;
            case app::StartupStep::ChooseSongList:
                if (!startup.SongListChosen(
                        RunSetupDialog(this, services_, *session_, /*fromButton=*/false))) {
                    return false;
                }
                break;
            case app::StartupStep::Maintenance:
                RunStartupMaintenance();
                break;
            case app::StartupStep::AskTransferFolder:
                if (!AskForTransferFolder()) {
                    return false;
                }
                break;
            case app::StartupStep::Ready:
                return true;
        }
    }
}

void MainWindow::RunStartupMaintenance() {
    app::FolderScan scan(*session_, app::ScanKind::Maintenance, services_.startScanThread);
    if (scan.ChooseMusicFolder() != app::ScanSetup::Ready) {
        return;
    }
    RunExtensionPrompt(this, services_, *session_, scan, /*startAtOnce=*/true);
    // A maintenance that did not succeed (the prompt was cancelled, the folder gave nothing)
    // leaves the list as it is; the start-up goes on with it.
    [[maybe_unused]] const app::ScanOutcome outcome = scan.Finish();
    TellSongsLeftOut(this, services_, scan);
}

bool MainWindow::AskForTransferFolder() {
    const BoxRequest question{services_.speech.Tr("伝送用フォルダを作成します。"),
                              services_.speech.Tr("確認"), BoxIcon::None, BoxButtons::OkCancel};
    if (services_.showMessage(this, question) != QMessageBox::Ok) {
        return false;
    }
    if (!app::MakeTransferFolder(*session_)) {
        Error(this, services_, services_.speech.Tr("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。"));
        return false;
    }
    Info(this, services_, services_.speech.Tr("qMp3 ﾌｫﾙﾀﾞを作成しました。"));
    return true;
}

void MainWindow::EnableButtonsForFolder() {
    const bool listUsable = app::SongListUsable(*session_);
    const bool folderPresent = app::HasTransferFolder(*session_);
    if (listUsable) {
        play_.SongListPresent = 1;
    }
    if (folderPresent) {
        transferFolderPresent_ = true;
    }
    playList_->setEnabled(listUsable);
    add_->setEnabled(listUsable);
    folder_->setEnabled(folderPresent);
    start_->setEnabled(play_.SongListPresent == 1 && transferFolderPresent_);
}

void MainWindow::SelectCapacityItem(int item) {
    ChooseCapacityItem(*capacity_, item);
    capacityTyped_ = false;
}

int MainWindow::SelectedCapacityItem() const {
    return capacityTyped_ ? -1 : capacity_->currentIndex();
}

void MainWindow::AddTrayIcon() {
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setToolTip(Text(kTrayTip));
        connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayActivated);
        eject_.AddToTrayMenu(tray_);
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->show();
    }
}

void MainWindow::RemoveTrayIcon() {
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

void MainWindow::UpdateFreeSpaceTitle() {
    if (run_.Phase() != app::RunPhase::Idle) {
        return;
    }
    // The file system of the working folder, where the transfer folder lies.
    if (const auto freeBytes = FreeBytes(session_->folder.Fd(), ".")) {
        setWindowTitle(FreeSpaceTitle(services_.speech, *freeBytes));
    }
}

void MainWindow::paintEvent(QPaintEvent* event) {
    UpdateFreeSpaceTitle();
    QDialog::paintEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    UpdateFreeSpaceTitle();
    QDialog::showEvent(event);
}

void MainWindow::OnTimer(int id) {
    if (id == kTransferTimerId) {
        OnTransferTick();
    } else if (id == kPlayTimerId) {
        OnPlayTick(services_, *session_, play_);
    }
}

void MainWindow::SetButtonsForRun(bool enabled) {
    for (QPushButton* b : {start_, playList_, setup_, add_}) {
        b->setEnabled(enabled);
    }
}

void MainWindow::SetBarPositions(int position) {
    for (QProgressBar* b : bars_) {
        b->setValue(position);
    }
}

void MainWindow::SetBarColour(const QColor& colour) {
    for (QProgressBar* b : bars_) {
        QPalette palette = b->palette();
        palette.setColor(QPalette::Highlight, colour);
        b->setPalette(palette);
    }
}

void MainWindow::OnStart() {
    SetButtonsForRun(false);
    lastShownPercent_ = 0;
    SetBarPositions(0);
    transferTimer_.start();
    // A worker that cannot be started ends the run at the next tick having copied nothing,
    // instead of locking the window for good.
    app::FillChoice choice;
    choice.capacityItem = SelectedCapacityItem();
    run_.Start(choice);
}

void MainWindow::ShowProgressLine() {
    char line[app::kRunLineBytes];
    if (!run_.TakeNewLine(line)) {
        return;
    }
    const QString text =
        FromCodePage(session_->codePage, line, static_cast<qsizetype>(strnlen(line, sizeof line)));
    progressBox_->setText(text);
    progressList_->addItem(text);
    progressList_->setCurrentRow(progressRow_);
    ++progressRow_;
}

void MainWindow::StepAnimation() {
    // Each of the first four frames stays 4 ticks, the last one 12.
    const int from = animationStep_ / 4;
    if (animationStep_ % 4 == 0 && from < 5) {
        animation_[static_cast<std::size_t>((from + 4) % 5)]->hide();
        animation_[static_cast<std::size_t>(from)]->show();
    }
    animationStep_ = animationStep_ == kAnimationTicks - 1 ? 0 : animationStep_ + 1;
}

void MainWindow::OnTransferTick() {
    const app::RunPhase phase = run_.Phase();
    if (phase == app::RunPhase::Done) {
        ShowProgressLine();
        transferTimer_.stop();
        // Saves the settings too: album mode moved currentAlbum.
        const app::FillReport report = run_.Finish();
        animationStep_ = 0;
        SetButtonsForRun(true);
        for (QLabel* frame : animation_) {
            frame->hide();
        }
        const app::RunSummary& summary = report.summary;
        Info(this, services_, QString::fromStdString(summary.copied));
        if (!summary.failed.empty()) {
            Error(this, services_, QString::fromStdString(summary.failed));
        }
        // What the command line reports after a run, the window reports too.
        if (report.outcome != app::RunOutcome::Saved) {
            Error(this, services_,
                  QString::fromStdString(app::RunOutcomeText(session_->speech, report.outcome)));
        }
        SetBarPositions(0);
        UpdateFreeSpaceTitle();
        return;
    }
    if (phase != app::RunPhase::Running) {
        return;
    }
    ShowProgressLine();
    if (run_.HasCapacity()) {
        const int percent = run_.Percent();
        SetBarColour(BarColour(percent));
        if (percent >= 1 && percent <= 100 && percent != lastShownPercent_) {
            SetBarPositions(percent);
            setWindowTitle(QString::asprintf("%d%%", percent));
            lastShownPercent_ = percent;
        }
    }
    StepAnimation();
}

void MainWindow::RefuseDuringRun() {
    services_.showMessage(
        this, {services_.speech.Tr("伝送中です。"), QString(), BoxIcon::None, BoxButtons::Ok});
}

void MainWindow::OnOK() {
    if (run_.Phase() == app::RunPhase::Running) {
        RefuseDuringRun();
        return;
    }
    accept();
}

void MainWindow::reject() {
    // Closing mid-run would leave a song half copied and the list unsaved.
    if (run_.Phase() == app::RunPhase::Running) {
        RefuseDuringRun();
        return;
    }
    QDialog::reject();
}

void MainWindow::done(int result) {
    if (run_.Phase() == app::RunPhase::Running) {
        RefuseDuringRun();
        return;
    }
    playTimer_.stop();
    RemoveTrayIcon();
    if (run_.Phase() == app::RunPhase::Done) {
        // A run that ended just before the window closed: no closing messages, but what it
        // left in the settings (the album position) is kept.
        transferTimer_.stop();
        run_.Finish();
    }
    QDialog::done(result);
}

void MainWindow::OnAdd() {
    RunAddFlow(this, services_, *session_);
}

void MainWindow::OnFolder() {
    services_.openWithDesktop(TransferFolderPath(*session_), std::string());
}

void MainWindow::OnSetup() {
    const bool confirmed = RunSetupDialog(this, services_, *session_, /*fromButton=*/true);
    app::SaveSessionSettings(*session_);
    if (confirmed) {
        SelectCapacityItem(app::GetNumber(*session_, app::NumberSetting::CapacityItem));
    }
}

void MainWindow::OnPlayList() {
    {
        PlayList list(this, services_, *session_, &play_);
        list.exec();
    }
    play_.PlaySuppressed = 0;
    app::SaveSessionSettings(*session_);
}

void MainWindow::OnPictureClicked() {
    tunvale::ui::OnPictureClicked(services_, *session_, play_);
}

void MainWindow::OnSysCommand(int id) {
    if ((id & ~0xF) == kAboutCommandId) {
        RunAboutBox(this, services_.speech);
    }
}

void MainWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        tunvale::ui::OnPictureClicked(services_, *session_, play_);
    }
}

}  // namespace tunvale::ui
