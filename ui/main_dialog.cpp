/*
 * Builds the main window and runs it from start-up to close, with a worker thread copying songs
 * while the window reports progress. The constructor lays out the controls and sets the timer
 * intervals, and OnInitDialog must then succeed before the window is usable: it loads the
 * settings, settles the song list and the transfer folder, and enables the buttons. Start launches
 * the worker, and the two share global atomics: RunState goes from Idle to Running to Done, and
 * OnTransferTick polls it, draws the progress and brings it back to Idle. Every way of closing
 * ends in done(), which refuses while RunState is Running.
 */
#include "main_dialog.h"

#include <unistd.h>
#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <cstring>
#include <iterator>
#include <system_error>

#include "code_page_text.h"
#include "dialog_units.h"
#include "dialogs.h"
#include "eject_item.h"
#include "message_box.h"
#include "pictures.h"
#include "platform/files.h"
#include "platform/text.h"
#include "play_list.h"
#include "play_state.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "shell.h"
#include "song_play.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "transfer/transfer.h"

namespace tunvale::ui {

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576;

// The capacity box's items; the item index is COMBODEF.
constexpr const char* kCapacityItems[] = {"  30MB", "  60MB", " 120MB", " 240MB",
                                          " 480MB", " 960MB", "1920MB"};
// Also the number of rows the open drop-down shows, so the whole list fits without scrolling.
constexpr int kCapacityItemCount = static_cast<int>(std::size(kCapacityItems));

// The pictures of the animation controls 1018 .. 1022, and of the clickable picture.
constexpr int kAnimationPictures[] = {150, 151, 152, 147, 147};
constexpr int kClickablePicture = 149;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QMessageBox::StandardButton Info(QWidget* parent, const QString& text) {
    return ShowMessage(parent, {text, QStringLiteral("確認"), BoxIcon::None, BoxButtons::Ok});
}

QMessageBox::StandardButton Error(QWidget* parent, const QString& text) {
    return ShowMessage(parent, {text, QStringLiteral("エラー"), BoxIcon::Error, BoxButtons::Ok});
}

// The absolute path of the transfer folder, so the desktop opens the folder of this working
// directory whatever its own working directory is.
QByteArray TransferFolderPath() {
    // If the working directory can't be read, or its path doesn't fit this buffer, the relative
    // folder name is returned instead of an absolute path.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return QByteArray(kTransferFolder);
    }
    QByteArray path(cwd);
    // The root directory "/" already ends in a slash; other paths need one before the folder name.
    if (!path.endsWith('/')) {
        path += '/';
    }
    return path + kTransferFolder;
}

}  // namespace

// Whole megabytes, rounded down: 5000000 bytes give 4, and anything up to 1048575 bytes gives 0.
QString FreeSpaceTitle(std::uint64_t freeBytes) {
    const std::uint64_t mb = freeBytes > kBytesPerMb - 1 ? freeBytes / kBytesPerMb : 0;
    return QStringLiteral("Tunvale (%1MB Free)").arg(mb);
}

// Each limit belongs to the band above it: 9 is red, 10 white, 30 yellow, and 60 or more green.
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

// A click counts when the left button is released inside the picture, so dragging off it before
// letting go cancels the click. The base class still gets the event either way.
void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

// The font has to be set before CreateControls, which derives its dialog units from font(). The
// timers only get their intervals here; OnStart starts the transfer timer, and the callback given
// to StartupPlay starts the play timer.
CQuillonDlg::CQuillonDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Text(kTemplateCaption));
    setFont(DialogFont());
    CreateControls();

    transferTimer_.setInterval(kTransferTimerMs);
    connect(&transferTimer_, &QTimer::timeout, this, [this] { OnTimer(kTransferTimerId); });
    playTimer_.setInterval(kPlayTimerMs);
    connect(&playTimer_, &QTimer::timeout, this, [this] { OnTimer(kPlayTimerId); });
}

// The join is also a language requirement: destroying a std::thread that is still joinable
// terminates the program.
CQuillonDlg::~CQuillonDlg() {
    transferTimer_.stop();
    playTimer_.stop();
    // A run is never cut off: the window cannot close during one, and should it be torn
    // down otherwise, the worker still finishes and saves the list first.
    JoinWorker();
}

// Every control is a child of the window, which therefore owns and deletes it, and carries its
// numeric id as object name. Positions are given in dialog units and converted through `du`, so
// the layout follows the font.
void CQuillonDlg::CreateControls() {
    const DialogUnits du(font());
    auto button = [this](int id, const char* text, QRect rect) {
        auto* b = new QPushButton(Text(text), this);
        b->setObjectName(QString::number(id));
        b->setGeometry(rect);
        return b;
    };
    auto picture = [this, &du](int id, int resource) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::number(id));
        const QRect rect = du.Rect(1, 21, 43, 19);
        label->setGeometry(rect);
        label->setPixmap(Picture(resource, rect.size()));
        // A frame covers the clickable picture below it as a whole, but lets the clicks
        // through to it.
        label->setAutoFillBackground(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->hide();
        return label;
    };
    // Bars start at 0 with no text; their range is set later, in OnInitDialog.
    auto bar = [this, &du](int id, QRect rect, Qt::Orientation orientation) {
        auto* b = new QProgressBar(this);
        b->setObjectName(QString::number(id));
        b->setOrientation(orientation);
        b->setTextVisible(false);
        b->setValue(0);
        b->setGeometry(rect);
        return b;
    };

    start_ = button(1001, "Start", du.Rect(48, 4, 61, 16));
    start_->setDefault(true);

    capacity_ = new QComboBox(this);
    capacity_->setObjectName(QStringLiteral("1016"));
    capacity_->setEditable(true);
    capacity_->setInsertPolicy(QComboBox::NoInsert);
    capacity_->setCompleter(nullptr);
    capacity_->setMaxVisibleItems(kCapacityItemCount);
    {
        // The 84 units are not used as the height: the closed box takes its own preferred height,
        // and only position and width come from the rectangle.
        const QRect rect = du.Rect(2, 5, 43, 84);
        capacity_->setGeometry(rect.x(), rect.y(), rect.width(), capacity_->sizeHint().height());
    }
    // A typed capacity counts as no selection; choosing an item again undoes that.
    connect(capacity_->lineEdit(), &QLineEdit::textEdited, this, [this] { capacityTyped_ = true; });
    // activated is emitted for a choice by the user even when the same item is picked again, which
    // a signal for a changed index would miss.
    connect(capacity_, &QComboBox::activated, this, [this] { capacityTyped_ = false; });

    folder_ = button(1008, "Folder", du.Rect(48, 23, 61, 16));
    playList_ = button(1004, "PlayList", du.Rect(113, 23, 61, 16));
    add_ = button(1002, "Add", du.Rect(177, 23, 61, 16));
    exit_ = button(1, "Exit", du.Rect(177, 4, 61, 16));
    button(1005, "PlayCrt", du.Rect(230, 4, 6, 16))->hide();
    button(1007, "FolderCrt", du.Rect(230, 23, 6, 16))->hide();

    progressList_ = new QListWidget(this);
    progressList_->setObjectName(QStringLiteral("1006"));
    progressList_->setGeometry(du.Rect(3, 20, 8, 9));
    progressList_->hide();

    // Frame i gets the id 1018 + i and the picture at the same index, so animation_ must not be
    // longer than kAnimationPictures.
    for (std::size_t i = 0; i < animation_.size(); ++i) {
        animation_[i] = picture(1018 + static_cast<int>(i), kAnimationPictures[i]);
    }

    progressBox_ = new QLineEdit(this);
    progressBox_->setObjectName(QStringLiteral("1003"));
    progressBox_->setReadOnly(true);
    progressBox_->setAlignment(Qt::AlignCenter);
    progressBox_->setGeometry(du.Rect(1, 19, 6, 12));
    progressBox_->hide();

    picture_ = new ClickablePicture(this);
    picture_->setObjectName(QStringLiteral("1024"));
    picture_->setGeometry(du.Rect(1, 21, 43, 19));
    picture_->setPixmap(Picture(kClickablePicture, picture_->size()));
    connect(picture_, &ClickablePicture::clicked, this, &CQuillonDlg::OnPictureClicked);

    bars_[0] = bar(1017, du.Rect(19, 21, 11, 7), Qt::Vertical);
    bars_[0]->hide();
    bars_[1] = bar(1023, du.Rect(6, 21, 12, 6), Qt::Vertical);
    bars_[1]->hide();
    // The only one of the three bars that is not hidden; the others are still updated along with
    // it.
    bars_[2] = bar(1028, du.Rect(1, 43, 237, 8), Qt::Horizontal);

    setup_ = button(1009, "Setup", du.Rect(113, 4, 61, 16));

    // The animation pictures lie over the clickable picture, as the template stacks them.
    for (QLabel* frame : animation_) {
        frame->raise();
    }

    connect(start_, &QPushButton::clicked, this, &CQuillonDlg::OnStart);
    connect(add_, &QPushButton::clicked, this, &CQuillonDlg::OnAdd);
    connect(playList_, &QPushButton::clicked, this, &CQuillonDlg::OnPlayList);
    connect(folder_, &QPushButton::clicked, this, &CQuillonDlg::OnFolder);
    connect(exit_, &QPushButton::clicked, this, &CQuillonDlg::OnOK);
    connect(setup_, &QPushButton::clicked, this, &CQuillonDlg::OnSetup);

    setFixedSize(du.Size(241, 52));
}

// Returns false, with quitRequested_ set, when the user declines a needed step or the transfer
// folder can't be made. The order matters: settings are loaded before any of them is tested, and
// the song list is settled before the maintenance that may merge into it.
bool CQuillonDlg::OnInitDialog() {
    // Centred on the screen before anything opens over it: the dialogs of the start-up are
    // placed over this window while it is still hidden.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // The About item: Linux window managers keep the title bar menu to themselves, so it
    // lives in the window's own context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    auto* about = new QAction(Text(kAboutItemText), this);
    about->setObjectName(QString::number(kAboutCommandId));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommandId); });
    addAction(about);
    AddEjectItem(this);

    setWindowIcon(MainIcon());

    // A settings file that cannot be written to counts as a first run.
    if (!WriteOpenTest(kSettingsFileName)) {
        RunFirstRunMessage(this);
    }

    LoadSettings();
    SaveSettings();
    MaintenanceRunning = 0;

    // Without a song list that opens for writing, the setup dialog has to supply one.
    // SetupConfirmed is cleared first because it is how the dialog reports back; unconfirmed, or
    // with PLAY still empty, the start-up ends.
    if (Settings.PLAY[0] == 0 || !WriteOpenTest(Settings.PLAY)) {
        SetupFromButton = 0;
        SetupConfirmed = 0;
        RunSetupDialog(this);
        if (SetupConfirmed == 0 || Settings.PLAY[0] == 0) {
            quitRequested_ = true;
            return false;
        }
        SaveSettings();
    }

    // Needs the setting switched on and both paths filled in; otherwise the start-up skips the
    // scan without a message.
    if (Settings.AUTOMNT == 1 && Settings.ROOTDIR[0] != 0 && Settings.PLAY[0] != 0) {
        ZeroImage(ScanImage);
        // The whole array is copied, terminator and all, so equal sizes are what keep the memcpy
        // within both buffers.
        static_assert(sizeof ScanFolder == sizeof Settings.ROOTDIR);
        std::memcpy(ScanFolder, Settings.ROOTDIR, sizeof ScanFolder);
        AddMode = 1;
        // Only the value 1 leads to the merge below, so with 2 stored beforehand a prompt that
        // never changes it leaves the list alone.
        ScanResult.store(2);
        MaintenanceRunning = 1;
        RunExtensionPrompt(this);
        MaintenanceRunning = 0;
        // A maintenance that did not succeed (the prompt was cancelled) leaves the list as
        // it is; the start-up goes on with it.
        if (ScanResult.load(std::memory_order_acquire) == 1) {
            CountSongs();
            MergeScannedSongs();
        }
    }

    // The folder is tested without changing into it, so the working directory never moves.
    if (!CanEnterFolder(kTransferFolder)) {
        const BoxRequest question{QStringLiteral("伝送用フォルダを作成します。"),
                                  QStringLiteral("確認"), BoxIcon::None, BoxButtons::OkCancel};
        if (ShowMessage(this, question) != QMessageBox::Ok) {
            quitRequested_ = true;
            return false;
        }
        if (!MakeFolder(kTransferFolder)) {
            Error(this, QStringLiteral("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。"));
            quitRequested_ = true;
            return false;
        }
        Info(this, QStringLiteral("qMp3 ﾌｫﾙﾀﾞを作成しました。"));
        // Written only when the folder has just been created; an existing folder leaves the stored
        // SAKI as it is.
        SetText(Settings.SAKI, kTransferFolder);
        SaveSettings();
    }

    FillCapacityBox();
    SelectCapacityItem(Settings.COMBODEF);

    // The maintenance above may have left ScanResult at 1 and AddMode at 1, so both are put back
    // before the user can start anything from the window.
    RunState.store(Idle, std::memory_order_release);
    ScanResult.store(2);
    AddMode = 0;

    if (WriteOpenTest(Settings.PLAY)) {
        SongListPresent = 1;
        playList_->setEnabled(true);
        add_->setEnabled(true);
    } else {
        playList_->setEnabled(false);
        add_->setEnabled(false);
    }
    if (CanEnterFolder(kTransferFolder)) {
        TransferFolderPresent = 1;
        folder_->setEnabled(true);
    } else {
        folder_->setEnabled(false);
    }
    // A run needs both a song list to read from and a folder to copy into.
    start_->setEnabled(SongListPresent == 1 && TransferFolderPresent == 1);

    for (QProgressBar* b : bars_) {
        b->setRange(0, 100);
    }

    // The timer belongs to the window, so StartupPlay is handed a callback with which to start it.
    StartupPlay([this] { playTimer_.start(); });

    AddTrayIcon();
    return true;
}

// Appends, so it must run once only, and before SelectCapacityItem, which checks its argument
// against the number of items.
void CQuillonDlg::FillCapacityBox() {
    for (const char* item : kCapacityItems) {
        capacity_->addItem(Text(item));
    }
}

void CQuillonDlg::SelectCapacityItem(int item) {
    // An item out of range leaves the box without a selection.
    capacity_->setCurrentIndex(item >= 0 && item < capacity_->count() ? item : -1);
    // Setting the index from code does not emit activated, so the typed mark has to be cleared by
    // hand.
    capacityTyped_ = false;
}

// Gives -1 both for a typed capacity and for a box without a selection; OnStart passes that on to
// CapacityForItem.
int CQuillonDlg::SelectedCapacityItem() const {
    return capacityTyped_ ? -1 : capacity_->currentIndex();
}

// The icon and its menu are made once and owned by the window; a further call only shows the icon
// again. Without a system tray the icon exists but stays hidden.
void CQuillonDlg::AddTrayIcon() {
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setToolTip(Text(kTrayTip));
        connect(tray_, &QSystemTrayIcon::activated, this, &CQuillonDlg::OnTrayActivated);
        AddEjectTrayMenu(this, tray_);
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->show();
    }
}

void CQuillonDlg::RemoveTrayIcon() {
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

// Outside Idle the title belongs to the run, which shows its percentage there. If the free space
// can't be read, the title stays as it was.
void CQuillonDlg::UpdateFreeSpaceTitle() {
    if (RunState.load(std::memory_order_acquire) != Idle) {
        return;
    }
    // The file system of the working directory, where the transfer folder lies.
    if (const auto freeBytes = FreeBytes(".")) {
        setWindowTitle(FreeSpaceTitle(*freeBytes));
    }
}

// Each repaint doubles as a refresh of the free space, so no timer is needed for it.
void CQuillonDlg::paintEvent(QPaintEvent* event) {
    UpdateFreeSpaceTitle();
    QDialog::paintEvent(event);
}

void CQuillonDlg::showEvent(QShowEvent* event) {
    UpdateFreeSpaceTitle();
    QDialog::showEvent(event);
}

void CQuillonDlg::OnTimer(int id) {
    if (id == kTransferTimerId) {
        OnTransferTick();
    } else if (id == kPlayTimerId) {
        OnPlayTick();
    }
}

// Folder and Exit are left out: the transfer folder can be opened during a run, and Exit answers
// with the refusal message from OnOK.
void CQuillonDlg::SetButtonsForRun(bool enabled) {
    for (QPushButton* b : {start_, playList_, setup_, add_}) {
        b->setEnabled(enabled);
    }
}

void CQuillonDlg::SetBarPositions(int position) {
    for (QProgressBar* b : bars_) {
        b->setValue(position);
    }
}

// The bar's filled part is drawn from the palette's Highlight colour, as far as the widget style
// uses it.
void CQuillonDlg::SetBarColour(const QColor& colour) {
    for (QProgressBar* b : bars_) {
        QPalette palette = b->palette();
        palette.setColor(QPalette::Highlight, colour);
        b->setPalette(palette);
    }
}

// Everything the run shares is set before the thread exists. If Running were stored after the
// launch, it could overwrite the Done of a very short run, and the window would wait for an end
// that never comes.
void CQuillonDlg::OnStart() {
    CapacityMb.store(CapacityForItem(SelectedCapacityItem()));
    SetButtonsForRun(false);
    RunState.store(Running, std::memory_order_release);
    CopiedBytes.store(0);
    lastShownPercent_ = 0;
    SetBarPositions(0);
    transferTimer_.start();
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // worker has to be joined first.
    JoinWorker();
    try {
        worker_ = std::thread([] { TransferWorker(); });
    } catch (const std::system_error&) {
        // No worker could be started: the run ends at the next tick having copied nothing,
        // instead of locking the window for good.
        CopiedCount.store(0);
        FailedCount.store(0);
        // Stored last, with release, so that the tick that reads Done with acquire also sees the
        // two zero counts.
        RunState.store(Done, std::memory_order_release);
    }
}

// Blocks the window until the worker returns, and does nothing when there is none, so it can be
// called repeatedly.
void CQuillonDlg::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// The tick polls far more often than the line need change, so the whole buffer is compared with
// the last one shown and an equal line is dropped. Two successive songs with identical lines
// therefore give one entry. strnlen keeps the conversion inside the buffer even without a
// terminator.
void CQuillonDlg::ShowProgressLine() {
    char line[kProgressLineBytes];
    ProgressLine.Load(line);
    if (std::memcmp(line, lastShownLine_, sizeof line) == 0) {
        return;
    }
    const QString text = FromCodePage(line, static_cast<qsizetype>(strnlen(line, sizeof line)));
    progressBox_->setText(text);
    progressList_->addItem(text);
    progressList_->setCurrentRow(progressRow_);
    // Follows the row just added; neither the list nor this counter is reset between runs, so they
    // stay in step.
    ++progressRow_;
    std::memcpy(lastShownLine_, line, sizeof line);
}

void CQuillonDlg::StepAnimation() {
    // Each of the first four frames stays 4 ticks, the last one 12.
    const int from = animationStep_ / 4;
    // At step 0 frame 4 is hidden and frame 0 shown, at step 4 frame 0 gives way to frame 1, and
    // at step 16 frame 3 to frame 4. From step 20 on `from` is 5 or more, so the last frame simply
    // stays until the count wraps.
    if (animationStep_ % 4 == 0 && from < 5) {
        animation_[static_cast<std::size_t>((from + 4) % 5)]->hide();
        animation_[static_cast<std::size_t>(from)]->show();
    }
    animationStep_ = animationStep_ == kAnimationTicks - 1 ? 0 : animationStep_ + 1;
}

// Runs on the window's thread and is the only place where a finished run is reported. The acquire
// load makes what was written before Done visible here.
void CQuillonDlg::OnTransferTick() {
    const std::int32_t state = RunState.load(std::memory_order_acquire);
    if (state == Done) {
        ShowProgressLine();
        // The message boxes below run their own event loop. With the timer stopped and the state
        // back at Idle before they open, no tick can enter this branch a second time.
        transferTimer_.stop();
        JoinWorker();
        RunState.store(Idle, std::memory_order_release);
        animationStep_ = 0;
        SetButtonsForRun(true);
        for (QLabel* frame : animation_) {
            frame->hide();
        }
        char text[kProgressLineBytes];
        FormatInto(text, "%d 曲伝送しました。", CopiedCount.load());
        Info(this, QString::fromUtf8(text));
        if (const std::int32_t failed = FailedCount.load(); failed != 0) {
            FormatInto(text, "%d 曲伝送出来ませんでした。", failed);
            Error(this, QString::fromUtf8(text));
        }
        SetBarPositions(0);
        SaveSettings();
        UpdateFreeSpaceTitle();
        return;
    }
    if (state != Running) {
        return;
    }
    ShowProgressLine();
    // Without a capacity there is nothing to take a percentage of, so bars and title stay put
    // while the line and the animation go on.
    if (const std::int32_t capacity = CapacityMb.load(); capacity != 0) {
        const int percent = RunPercent(CopiedBytes.load(), capacity);
        SetBarColour(BarColour(percent));
        // Redraws only on a change: ticks at 41, 41 and 42 percent update the bars twice. At 0
        // nothing is drawn, as OnStart has already set the bars to 0, and values above 100 are
        // ignored.
        if (percent >= 1 && percent <= 100 && percent != lastShownPercent_) {
            SetBarPositions(percent);
            setWindowTitle(QString::asprintf("%d%%", percent));
            lastShownPercent_ = percent;
        }
    }
    StepAnimation();
}

void CQuillonDlg::RefuseDuringRun() {
    ShowMessage(this, {QStringLiteral("伝送中です。"), QString(), BoxIcon::None, BoxButtons::Ok});
}

// accept() leads to done(), which checks the state again; returning here first means the user sees
// a single message.
void CQuillonDlg::OnOK() {
    if (RunState.load(std::memory_order_acquire) == Running) {
        RefuseDuringRun();
        return;
    }
    accept();
}

void CQuillonDlg::reject() {
    // Closing mid-run would leave a song half copied and the list unsaved.
    if (RunState.load(std::memory_order_acquire) == Running) {
        RefuseDuringRun();
        return;
    }
    QDialog::reject();
}

// Both accept() and QDialog::reject() call this virtual method, so the clean-up here runs
// whichever way the window closes.
void CQuillonDlg::done(int result) {
    if (RunState.load(std::memory_order_acquire) == Running) {
        RefuseDuringRun();
        return;
    }
    playTimer_.stop();
    RemoveTrayIcon();
    if (RunState.load(std::memory_order_acquire) == Done) {
        // A run that ended just before the window closed: no closing messages, but what it
        // left in the settings (the album position) is kept.
        transferTimer_.stop();
        JoinWorker();
        SaveSettings();
    }
    QDialog::done(result);
}

void CQuillonDlg::OnAdd() {
    RunAddFlow(this);
}

void CQuillonDlg::OnFolder() {
    OpenWithDesktop(TransferFolderPath());
}

// SetupConfirmed is cleared first so that an answer from an earlier dialog can't count. The
// settings are saved either way, but the capacity box is reset only after a confirmed setup, so
// cancelling keeps a typed capacity.
void CQuillonDlg::OnSetup() {
    SetupFromButton = 1;
    SetupConfirmed = 0;
    RunSetupDialog(this);
    SaveSettings();
    if (SetupConfirmed == 1) {
        SelectCapacityItem(Settings.COMBODEF);
    }
}

// The inner block destroys the list dialog before PlaySuppressed is cleared and the settings are
// saved, so anything its destructor does comes first.
void CQuillonDlg::OnPlayList() {
    {
        PlayList list(this);
        list.exec();
    }
    PlaySuppressed = 0;
    SaveSettings();
}

void CQuillonDlg::OnPictureClicked() {
    // The qualification is needed: the bare name would find this method and call it without end.
    tunvale::ui::OnPictureClicked();
}

void CQuillonDlg::OnSysCommand(int id) {
    // The low four bits are ignored, as Windows asks for system command ids, so kAboutCommandId
    // must itself have them zero to match.
    if ((id & ~0xF) == kAboutCommandId) {
        RunAboutBox(this);
    }
}

void CQuillonDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // Trigger is the plain click; other activations, such as a double click or the request for the
    // context menu, do nothing here.
    if (reason == QSystemTrayIcon::Trigger) {
        tunvale::ui::OnPictureClicked();
    }
}

}  // namespace tunvale::ui
