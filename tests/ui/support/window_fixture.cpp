/*
 * Lays out the folder a window test runs in and stands in for the user in front of the window.
 * Settings and song list go into the current directory, and the window's session is opened on that
 * same directory later, so a test writes its files before it first asks for the window. Message
 * boxes, desktop opens, beeps and folder choosers end in logs the fixture holds. Real modal
 * windows are answered by a polling timer that keeps firing inside their own event loops.
 */
#include "support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <cstring>

#include "platform/file_system.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "store/song_list_ops.h"
#include "support/test_session.h"

namespace tunvale::windowtest {

WorkDir::WorkDir() : previous_(QDir::currentPath()) {
    if (dir_.isValid()) {
        QDir::setCurrent(dir_.path());
    }
}

WorkDir::~WorkDir() {
    // This body runs before dir_ is destroyed, so the process has left the temporary folder by the
    // time QTemporaryDir removes it.
    QDir::setCurrent(previous_);
}

QByteArray WorkDir::Write(const QString& relative, const QByteArray& contents) {
    const QString path = QDir(dir_.path()).filePath(relative);
    // QFile creates no folders: for music/0.mp3 the music folder must exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(contents);
    }
    return QFile::encodeName(path);
}

std::unique_ptr<app::Session> NewSession(const Speech& speech) {
    return testing::MakeSession(nullptr, testing::kTestSeed,
                                QFile::encodeName(QDir::currentPath()).constData(), CodePage::Utf8,
                                speech);
}

bool WriteSongListFile(const char* name, const std::vector<SongEntry>& songs) {
    static SongImage image;
    // The static image keeps its contents between calls, so each list starts by clearing it.
    ZeroImage(image);
    if (songs.size() > kSongListLimit) {
        return false;
    }
    image.Resize(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SongRecord& record = image[i];
        record.state = songs[i].state;
        record.number = 0;
        record.size = songs[i].size;
        // The stored form doubles each separator: /a/b.mp3 becomes //a//b.mp3.
        DoubleSeparators(songs[i].path.constData(), record.path, sizeof record.path,
                         CodePage::Utf8);
    }
    return WriteSongList(RealFiles(), name, image) == 0;
}

void WriteSettingsFile(int combodef, int startup) {
    // This session only supplies the other settings and the folder's files; it is gone again on
    // return, before the window opens its own.
    const std::unique_ptr<app::Session> session = NewSession();
    if (session == nullptr) {
        return;
    }
    session->settings.capacityItem = combodef;
    session->settings.playAtStart = startup;
    SaveSettings(session->folder.Files(), session->settings);
}

bool PrepareReadyFolder(const std::vector<SongEntry>& songs, int combodef, int startup) {
    WriteSettingsFile(combodef, startup);
    return WriteSongListFile(kDefaultSongListName, songs) && QDir().mkpath(kTransferFolder);
}

QByteArray Mp3Bytes(int bytes) {
    // Frame sync, MPEG-1, Layer III, no CRC; 128 kbit/s, 44.1 kHz, no padding; stereo. Such
    // a frame is 417 bytes long; every frame gets its header.
    constexpr int kFrameBytes = 417;
    const unsigned char header[] = {0xFF, 0xFB, 0x90, 0x00};
    QByteArray data(bytes, '\0');
    // Only whole frames get a header: 1000 bytes give headers at 0 and 417, and the last 166 bytes
    // stay zero.
    for (int frame = 0; frame + kFrameBytes <= bytes; frame += kFrameBytes) {
        for (int i = 0; i < 4; ++i) {
            data[frame + i] = static_cast<char>(header[i]);
        }
    }
    return data;
}

QMessageBox::StandardButton MessageLog::Answer(const ui::BoxRequest& request) {
    // Recorded before answering, so boxes answered by the default OK are logged too.
    boxes.push_back(request);
    if (answers.empty()) {
        return QMessageBox::Ok;
    }
    const QMessageBox::StandardButton answer = answers.front();
    answers.pop_front();
    return answer;
}

QStringList MessageLog::Texts() const {
    QStringList texts;
    for (const ui::BoxRequest& box : boxes) {
        texts << box.text;
    }
    return texts;
}

QList<QByteArray> ShellLog::Opened() const {
    QList<QByteArray> opened;
    for (const QByteArray& event : events) {
        if (event != "<beep>") {
            opened << event;
        }
    }
    return opened;
}

WindowFixture::WindowFixture(const Speech& speech) : services(speech, CodePage::Utf8) {
    services.showMessage = [this](QWidget*, const ui::BoxRequest& request) {
        return messages.Answer(request);
    };
    services.openWithDesktop = [this](const QByteArray& path, const std::string&) {
        // An open with an empty path is logged as a beep, so Opened() leaves it out.
        shell.events << (path.isEmpty() ? QByteArray("<beep>") : path);
    };
    services.beep = [this] { shell.events << QByteArray("<beep>"); };
    services.chooseFolder = [this](QWidget*, const QString& title, const QString& start) {
        choosers.append({title, start});
        // Read at each call, so a test can change the answer between two choosers.
        return chosenFolder;
    };
}

ui::MainWindow& WindowFixture::Window() {
    if (window_ == nullptr) {
        window_ = std::make_unique<ui::MainWindow>(services, NewSession(services.speech.Core()));
    }
    return *window_;
}

void CloseWindow(QWidget* window) {
    // reject() is virtual, so a dialog with its own cancel handling, such as CAddList, goes
    // through it.
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else {
        window->close();
    }
}

bool ClickButton(QWidget* window, const char* id) {
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(id));
    if (button == nullptr) {
        return false;
    }
    button->click();
    return true;
}

ModalDriver::ModalDriver(int deadlineMs) : deadlineMs_(deadlineMs) {
    // The deadline counts from construction, not from each window's appearance.
    clock_.start();
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &ModalDriver::Poll);
    poll_.start();
}

ModalDriver::~ModalDriver() {
    poll_.stop();
}

void ModalDriver::Then(Action action) {
    actions_.push_back(std::move(action));
}

void ModalDriver::Poll() {
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) {
        return;
    }
    // Tested before the handled windows are skipped, so that a window which already had its action
    // is closed too.
    if (clock_.elapsed() > deadlineMs_) {
        CloseWindow(window);
        return;
    }
    for (const QPointer<QWidget>& done : handled_) {
        // A QPointer turns null when its window is deleted, so a new window at the same address is
        // not mistaken for a handled one.
        if (done == window) {
            return;
        }
    }
    handled_.emplace_back(window);
    seen << QString::fromLatin1(window->metaObject()->className());
    QPointer<QWidget> guard(window);
    if (actions_.empty()) {
        QTimer::singleShot(0, window, [guard] {
            if (guard) {
                CloseWindow(guard);
            }
        });
        return;
    }
    Action action = std::move(actions_.front());
    // Removed before it runs, so a window opened by this action gets the next one.
    actions_.pop_front();
    // Run from the event loop, not from this poll, so that the poll keeps answering the
    // windows the action itself may open.
    QTimer::singleShot(0, window, [guard, action] {
        if (guard) {
            action(guard);
        }
        // The action may have closed or deleted the window; only one still showing is closed here.
        if (guard && guard->isVisible()) {
            CloseWindow(guard);
        }
    });
}

}  // namespace tunvale::windowtest
