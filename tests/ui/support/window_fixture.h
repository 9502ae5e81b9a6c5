// Helpers for the main window's tests: the one fixture every window test starts from (a
// temporary working folder, fake services that record, the window over a fresh session), song
// list files of real small songs, and a driver that answers real modal windows.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/session.h"
#include "main_window.h"
#include "message_box.h"
#include "platform/language.h"
#include "services.h"
#include "store/song_list.h"

namespace tunvale::windowtest {

// A fresh temporary folder made the working directory for the life of the object.
class WorkDir {
  public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    bool IsValid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }
    // Writes a file below the folder (folders on the way are made); its absolute path.
    QByteArray Write(const QString& relative, const QByteArray& contents);

  private:
    QTemporaryDir dir_;
    QString previous_;
};

// A fresh session on the current folder (a WorkDir's), by its absolute name as the program
// opens it, with the tests' fixed seed, speaking `speech` and reading UTF-8 paths; nullptr when
// it cannot be opened.
std::unique_ptr<app::Session> NewSession(const Speech& speech = Speech::Japanese());

// One song of a song list file: an absolute path (need not exist), its size and state.
struct SongEntry {
    QByteArray path;
    std::uint32_t size = 0;
    SongState state = SongState::Waiting;
};

// Writes a song list file of these songs in the stored path form; true on success.
bool WriteSongListFile(const char* name, const std::vector<SongEntry>& songs);

// Writes korvex.ini as a user who has set up the program leaves it: the song list
// qPlayLst.dat, capacity item `combodef`, start-up play `startup`, no maintenance.
void WriteSettingsFile(int combodef = 3, int startup = 0);

// A working folder ready for the window: settings, the song list of `songs`, and qMp3.
bool PrepareReadyFolder(const std::vector<SongEntry>& songs, int combodef = 3, int startup = 0);

// A constant bit rate MPEG-1 Layer III file (128 kbit/s, 44.1 kHz) of `bytes` bytes: whole
// frames of silence, a shorter tail left zero.
QByteArray Mp3Bytes(int bytes);

// Answers every message box instead of showing it, and keeps what was asked.
class MessageLog {
  public:
    // The next answers, in order; once they are used up every box is answered with OK.
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<ui::BoxRequest> boxes;

    QStringList Texts() const;
    QMessageBox::StandardButton Answer(const ui::BoxRequest& request);
};

// Catches every desktop open and beep: each open as its path (as stored), each beep as
// "<beep>".
class ShellLog {
  public:
    QList<QByteArray> events;
    QList<QByteArray> Opened() const;
};

// What every window test starts from: a WorkDir made current, services that record the message
// boxes (answered from `messages`), the desktop opens and beeps (in `shell`) and the folder
// choosers (answered with `chosenFolder`, empty for a cancel), and the window over a fresh
// session once the test has laid out its folder. The scan threads and the mount table are the
// real ones. A test changes `services` before the window (or a dialog) is made.
class WindowFixture {
  public:
    // The window and its dialogs speak `speech`.
    explicit WindowFixture(const Speech& speech = Speech::Japanese());
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    bool IsValid() const { return dir.IsValid(); }
    // For tests that answer the real boxes as the user does, through a ModalDriver.
    void UseRealMessageBoxes() { services.showMessage = ui::ShowMessage; }
    // The main window with these services over a fresh session, made on first use.
    ui::MainWindow& Window();

    WorkDir dir;
    MessageLog messages;
    ShellLog shell;
    QString chosenFolder;
    // Each folder chooser as asked: its title and the folder it starts in.
    QList<QPair<QString, QString>> choosers;
    ui::Services services;

  private:
    std::unique_ptr<ui::MainWindow> window_;
};

// Answers modal windows as they appear: each new modal window gets the next action (run
// from the event loop, so an action may open further modal windows). A window still open
// after its action, or one for which no action is left, is rejected; after the deadline
// every modal window is rejected, so a test never hangs on a box left open.
class ModalDriver : public QObject {
    Q_OBJECT
  public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalDriver(int deadlineMs = 20000);
    ~ModalDriver() override;

    void Then(Action action);
    // Class names of the modal windows seen, in order.
    QStringList seen;
    // True when every action has been given a window.
    bool AllUsed() const { return actions_.empty(); }

  private:
    void Poll();

    std::deque<Action> actions_;
    std::vector<QPointer<QWidget>> handled_;
    QTimer poll_;
    QElapsedTimer clock_;
    int deadlineMs_;
};

// Closes a modal window the way Escape would.
void CloseWindow(QWidget* window);

// Clicks the push button named `id` inside `window`; false when there is none.
bool ClickButton(QWidget* window, const char* id);

}  // namespace tunvale::windowtest
