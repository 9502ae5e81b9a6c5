// The song list window, offscreen, on a full list of 4000 songs and on a list at the limit of
// 50,000: opening it (load, both lists filled and the sorted one sorted, first paint) and
// switching from the list in order to the sorted list (hide one, show the other, paint it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "app/session.h"
#include "app/working_folder.h"
#include "dialog_units.h"
#include "play_list.h"
#include "settings/settings.h"
#include "store/song_list.h"

namespace {

constexpr const char* kLargeListName = "large.dat";

using namespace tunvale;

// The application, the Fusion style and the dialog font, and a session on a working folder
// for the song lists, made once for all benchmarks.
class Setup {
  public:
    Setup() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        ui::InstallFontSubstitutions(Speech::Japanese());
        const QByteArray folder = QFile::encodeName(folder_.path());
        if (app::OpenWorkingFolder(folder.constData(), session_, Speech::Japanese(),
                                   CodePage::Utf8) != app::FolderOutcome::Opened) {
            std::fprintf(stderr, "cannot open the working folder %s\n", folder.constData());
            std::abort();
        }
    }

    app::Session& session() { return *session_; }

    // `songs` songs in every state, twelve to an album, written as the song list `name`.
    void WriteList(const char* name, std::size_t songs) {
        auto image = std::make_unique<SongImage>();
        ZeroImage(*image);
        image->Resize(songs);
        std::mt19937 random(7);
        for (std::size_t i = 0; i < songs; ++i) {
            SongRecord& record = (*image)[i];
            const auto state = static_cast<std::uint16_t>(random() % 5);
            record.state = static_cast<SongState>(state);
            record.number = state == 1 ? static_cast<std::uint16_t>(1 + random() % 3000) : 0;
            record.size = static_cast<std::uint32_t>(1'000'000 + random() % 9'000'000);
            const std::string path = "//home//user//Music//アーティスト" + std::to_string(i / 12) +
                                     "//アルバム" + std::to_string(i / 12) + "//" +
                                     std::to_string(i % 12) + " 曲の名前 track.mp3";
            std::memcpy(record.path, path.data(), std::min(path.size(), kPathFieldBytes - 1));
        }
        if (WriteSongList(session_->folder.Files(), name, *image) != 0) {
            std::fprintf(stderr, "cannot write the song list %s\n", name);
        }
    }

  private:
    int argc_ = 1;
    char name_[16] = "play_list_bench";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    QTemporaryDir folder_;
    std::unique_ptr<app::Session> session_;
};

// Makes the song list `name` of `songs` songs (once) and takes it into use in the benchmarks'
// session. The large list is written only when a benchmark asks for it, so that it adds
// nothing to the peak memory of a run of the 4000-song benchmarks alone.
app::Session& UseList(const char* name, std::size_t songs) {
    static Setup setup;
    static std::set<std::string> written;
    if (written.insert(name).second) {
        setup.WriteList(name, songs);
    }
    SetText(setup.session().settings.songListName, name);
    return setup.session();
}

void Open(benchmark::State& state, const char* list, std::size_t songs) {
    app::Session& session = UseList(list, songs);
    const ui::Services services(session.speech, session.codePage);
    for (auto _ : state) {
        auto dialog = std::make_unique<ui::PlayList>(nullptr, services, session);
        dialog->show();
        QApplication::processEvents();
        state.PauseTiming();
        dialog.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void Toggle(benchmark::State& state, const char* list, std::size_t songs) {
    app::Session& session = UseList(list, songs);
    const ui::Services services(session.speech, session.codePage);
    ui::PlayList dialog(nullptr, services, session);
    dialog.show();
    QApplication::processEvents();
    auto* sort = dialog.findChild<QPushButton*>(QStringLiteral("1001"));
    for (auto _ : state) {
        sort->click();  // to the sorted list
        QApplication::processEvents();
        state.PauseTiming();
        sort->click();  // back to the list in order
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void OpenOnFullList(benchmark::State& state) {
    Open(state, kDefaultSongListName, kSongListRecords);
}
BENCHMARK(OpenOnFullList)->Unit(benchmark::kMillisecond)->UseRealTime();

void ToggleToSorted(benchmark::State& state) {
    Toggle(state, kDefaultSongListName, kSongListRecords);
}
BENCHMARK(ToggleToSorted)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenOnLargeList(benchmark::State& state) {
    Open(state, kLargeListName, kSongListLimit);
}
BENCHMARK(OpenOnLargeList)->Unit(benchmark::kMillisecond)->UseRealTime();

void ToggleToSortedLarge(benchmark::State& state) {
    Toggle(state, kLargeListName, kSongListLimit);
}
BENCHMARK(ToggleToSortedLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
