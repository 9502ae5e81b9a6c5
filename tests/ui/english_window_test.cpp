// The window in English: every dialog, menu and message box shows English texts (Qt's own
// too), each whole within its control at the dialog-unit sizes and with the dialog font the
// Japanese dialogs have, and no two controls overlap or leave their dialog. With
// TUNVALE_SCREENSHOTS set to a folder (run under Xvfb with QT_QPA_PLATFORM=xcb), each dialog
// is saved there as a PNG.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app.h"
#include "dialog_units.h"
#include "drive_chooser.h"
#include "extension_prompt.h"
#include "main_window.h"
#include "message_box.h"
#include "new_songs_dialog.h"
#include "platform/language.h"
#include "play_list.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "setup_dialog.h"
#include "small_dialogs.h"
#include "support/window_fixture.h"
#include "ui_text.h"

using namespace tunvale;
using namespace tunvale::ui;
using namespace tunvale::windowtest;

Q_DECLARE_METATYPE(tunvale::ui::BoxButtons)

namespace {

// Hiragana, katakana, CJK punctuation and ideographs, full- and half-width forms.
bool HasJapanese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) ||
            (u >= 0xFF00 && u <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

// The text as shown: "&&" is an ampersand, a single "&" marks the mnemonic.
QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QString Name(const QWidget* control) {
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(control->metaObject()->className()),
                                       control->objectName());
}

bool IsPicture(const QWidget* control) {
    const auto* label = qobject_cast<const QLabel*>(control);
    return label != nullptr && !label->pixmap().isNull();
}

// What a push button needs beside its text: the style's margin, its frame and, for a default
// button, the default indicator (the style's own size less the minimum width it adds).
int PushButtonNeeds(const QPushButton* button, int textWidth) {
    const QStyle* style = button->style();
    int width = textWidth + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    if (button->isDefault() || button->autoDefault()) {
        width += 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, button);
    }
    return width;
}

// A check box or radio button: its indicator, the spacing and the style's margins.
int IndicatorButtonNeeds(const QAbstractButton* button, const QString& shown) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, shown);
    const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
    return button->style()
        ->sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox, &option, text,
                           button)
        .width();
}

class Checker {
  public:
    QStringList problems;
    QStringList texts;  // every text seen, for the language check

    void Fits(const QWidget* control, const QString& text, int needed, int room) {
        texts << text;
        if (needed > room) {
            problems << QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                            .arg(Name(control), text)
                            .arg(needed)
                            .arg(room);
        }
    }

    void TallEnough(const QWidget* control, int needed, int room) {
        if (needed > room) {
            problems << QStringLiteral("%1: needs %2 px high, has %3")
                            .arg(Name(control))
                            .arg(needed)
                            .arg(room);
        }
    }

    void Control(const QWidget* control) {
        const QFontMetrics metrics = control->fontMetrics();
        if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            const QString shown = Shown(button->text());
            Fits(control, shown, PushButtonNeeds(button, metrics.horizontalAdvance(shown)),
                 button->width());
            TallEnough(control, metrics.height(), button->height());
        } else if (const auto* box = qobject_cast<const QAbstractButton*>(control)) {
            const QString shown = Shown(box->text());
            Fits(control, shown, IndicatorButtonNeeds(box, shown), box->width());
            TallEnough(control, metrics.height(), box->height());
        } else if (const auto* label = qobject_cast<const QLabel*>(control)) {
            if (IsPicture(label)) {
                return;
            }
            const int room = label->contentsRect().width() - 2 * label->margin();
            Fits(control, label->text(), metrics.horizontalAdvance(label->text()), room);
            TallEnough(control, metrics.height(), label->contentsRect().height());
        } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            const int room =
                combo->lineEdit() != nullptr ? combo->lineEdit()->width() : combo->width();
            for (int i = 0; i < combo->count(); ++i) {
                Fits(control, combo->itemText(i), metrics.horizontalAdvance(combo->itemText(i)),
                     room);
            }
        } else if (const auto* list = qobject_cast<const QListWidget*>(control)) {
            for (int i = 0; i < list->count(); ++i) {
                const QString text = list->item(i)->text();
                Fits(control, text, metrics.horizontalAdvance(text), list->viewport()->width());
            }
        } else if (const auto* view = qobject_cast<const QListView*>(control)) {
            // The song list: its rows are data, its first row the translated header.
            const QString header = view->model()->index(0, 0).data().toString();
            Fits(control, header, metrics.horizontalAdvance(header), view->viewport()->width());
        }
    }

    // Every shown control of `dialog`: its texts fit, it lies inside the dialog, and it
    // overlaps no other control (a picture is a background that texts may lie on).
    void Dialog(const QWidget* dialog) {
        texts << dialog->windowTitle();
        QList<const QWidget*> shown;
        for (const QWidget* control : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isWindow() && control->isVisibleTo(dialog)) {
                shown << control;
                Control(control);
            }
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (!dialog->rect().contains(shown[i]->geometry())) {
                problems << Name(shown[i]) + QStringLiteral(" leaves the dialog");
            }
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                if (!IsPicture(shown[i]) && !IsPicture(shown[j]) &&
                    shown[i]->geometry().intersects(shown[j]->geometry())) {
                    problems << Name(shown[i]) + QStringLiteral(" overlaps ") + Name(shown[j]);
                }
            }
        }
    }

    void Menu(const QList<QAction*>& actions) {
        for (const QAction* action : actions) {
            texts << Shown(action->text());
        }
    }

    QStringList Japanese() const {
        QStringList found;
        for (const QString& text : texts) {
            if (HasJapanese(text)) {
                found << text;
            }
        }
        return found;
    }
};

void SaveShot(QWidget* window, const QString& name) {
    const QString shots = qEnvironmentVariable("TUNVALE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QVERIFY(window->grab().save(shots + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
}

SongRecord Scanned(const char* path, std::uint32_t size) {
    SongRecord record{};
    record.state = SongState::Waiting;
    record.size = size;
    std::snprintf(record.path, sizeof record.path, "%s", path);
    return record;
}

const std::vector<SongEntry> kSongs = {
    {"/home/me/Music/Artist/Album/01 First.mp3", 4012345, SongState::Transferred},
    {"/home/me/Music/Artist/Album/02 Second.mp3", 3912345, SongState::Waiting},
    {"/home/me/Music/Other/03 Third.mp3", 5012345, SongState::Excluded},
    {"/home/me/Music/Other/04 Fourth.mp3", 2012345, SongState::Waiting},
};

// One dialog of the window as a user meets it, and its size in dialog units of its font.
struct DialogCase {
    const char* name;  // also the screenshot's file name
    int width;
    int height;
    bool proportional;
    // Opens the dialog with `services` on `session`, which both outlive it.
    std::function<std::unique_ptr<QWidget>(const Services& services, app::Session& session)> open;
};

const DialogCase kDialogs[] = {
    {"main-window", 241, 52, false,
     [](const Services& services, app::Session&) {
         auto window = std::make_unique<MainWindow>(services, NewSession(services.speech.Core()));
         window->OnInitDialog();
         return std::unique_ptr<QWidget>(std::move(window));
     }},
    {"setup", 178, 327, false,
     [](const Services& services, app::Session& session) {
         return std::unique_ptr<QWidget>(
             std::make_unique<SetupDialog>(nullptr, services, session, /*fromButton=*/true));
     }},
    {"play-list", 555, 295, false,
     [](const Services& services, app::Session& session) {
         SetText(session.settings.songListName, kDefaultSongListName);
         return std::unique_ptr<QWidget>(std::make_unique<PlayList>(nullptr, services, session));
     }},
    {"prompt", 142, 55, false,
     [](const Services& services, app::Session& session) {
         // The scan lives as long as the prompt that holds it.
         auto scan = std::make_shared<app::FolderScan>(session, app::ScanKind::Add);
         auto prompt = std::make_unique<ExtensionPrompt>(nullptr, services, session, *scan);
         QObject::connect(prompt.get(), &QObject::destroyed, [scan] {});
         return std::unique_ptr<QWidget>(std::move(prompt));
     }},
    {"add-confirmation", 555, 296, false,
     [](const Services&, app::Session& session) {
         SetText(session.settings.songListName, kDefaultSongListName);
         session.lists.scan.Resize(2);
         session.lists.scan[0] = Scanned("//home//me//Music//New//05 Fifth.mp3", 3456789);
         session.lists.scan[1] = Scanned("//home//me//Music//New//06 Sixth.mp3", 4567890);
         return std::unique_ptr<QWidget>(std::make_unique<NewSongsDialog>(nullptr, session));
     }},
    {"drive-chooser", 220, 126, false,
     [](const Services& services, app::Session&) {
         constexpr std::uint64_t kGb = 1024ull * 1024 * 1024;
         DriveList drives;
         drives.drives = {{"MUSIC", "/media/me/MUSIC", 15 * kGb / 2, 31 * kGb / 10},
                          {"SDCARD", "/media/me/SDCARD", 2 * kGb, 640ull * 1024 * 1024},
                          {"1234-ABCD", "/media/me/1234-ABCD", std::nullopt, std::nullopt}};
         return std::unique_ptr<QWidget>(std::make_unique<DriveChooser>(services, drives));
     }},
    {"drive-chooser-none", 220, 126, false,
     [](const Services& services, app::Session&) {
         return std::unique_ptr<QWidget>(std::make_unique<DriveChooser>(services, DriveList{}));
     }},
    {"first-run-message", 292, 105, false,
     [](const Services& services, app::Session&) {
         return std::unique_ptr<QWidget>(std::make_unique<FirstRunMessage>(services.speech));
     }},
    {"about", 253, 89, true,
     [](const Services& services, app::Session&) {
         return std::unique_ptr<QWidget>(std::make_unique<AboutBox>(services.speech));
     }},
};

}  // namespace

class EnglishWindowTest : public QObject {
    Q_OBJECT
  public:
    explicit EnglishWindowTest(const Speech& speech) : speech_(speech) {}

  private slots:
    void init();
    void cleanup();

    void speaksEnglish();
    void everyDialogFits_data();
    void everyDialogFits();
    void contextAndTrayMenus();
    void messageBoxesWithQtsEnglish_data();
    void messageBoxesWithQtsEnglish();

  private:
    const UiSpeech speech_;
    std::unique_ptr<WindowFixture> f_;
};

void EnglishWindowTest::init() {
    f_ = std::make_unique<WindowFixture>(speech_.Core());
    QVERIFY(f_->IsValid());
    QVERIFY(PrepareReadyFolder(kSongs));
}

void EnglishWindowTest::cleanup() {
    f_.reset();
}

// Without the catalog every check below would pass on texts nobody translated.
void EnglishWindowTest::speaksEnglish() {
    QCOMPARE(speech_.Core().language(), Language::English);
    QCOMPARE(speech_.Tr("エラー"), QStringLiteral("Error"));
}

void EnglishWindowTest::everyDialogFits_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(kDialogs)); ++i) {
        QTest::newRow(kDialogs[i].name) << i;
    }
}

void EnglishWindowTest::everyDialogFits() {
    QFETCH(int, index);
    const DialogCase& item = kDialogs[index];
    const std::unique_ptr<app::Session> session = NewSession(speech_.Core());
    QVERIFY(session);
    const std::unique_ptr<QWidget> dialog = item.open(f_->services, *session);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // The same font and dialog units as in Japanese: the template's size, unchanged.
    const QFont font = DialogFont(speech_.Core(), item.proportional);
    QCOMPARE(dialog->font().family(), font.family());
    QCOMPARE(dialog->font().pointSize(), font.pointSize());
    QCOMPARE(dialog->size(), DialogUnits(font).Size(item.width, item.height));

    Checker check;
    check.Dialog(dialog.get());
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QStringLiteral("\n"))));
    QVERIFY2(check.Japanese().isEmpty(), qPrintable(check.Japanese().join(QStringLiteral("\n"))));
    QVERIFY(f_->messages.boxes.empty());
    SaveShot(dialog.get(), QString::fromLatin1(item.name));
    dialog->hide();
}

// The window's context menu (eject, About) and the tray icon's menu (eject).
void EnglishWindowTest::contextAndTrayMenus() {
    MainWindow& window = f_->Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Checker check;
    check.Menu(window.actions());
    QVERIFY(window.TrayIcon() != nullptr && window.TrayIcon()->contextMenu() != nullptr);
    check.Menu(window.TrayIcon()->contextMenu()->actions());
    QVERIFY2(check.Japanese().isEmpty(), qPrintable(check.Japanese().join(QStringLiteral("\n"))));
    QVERIFY(check.texts.contains(QStringLiteral("About tunvale...")));

    // A menu takes the width of its longest item, so only its language can go wrong; the
    // screenshot shows it where a right click opens it.
    QMenu menu;
    menu.addActions(window.actions());
    menu.popup(window.mapToGlobal(QPoint(window.width() / 3, window.height() / 3)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    for (const QAction* action : window.actions()) {
        if (!action->isSeparator()) {
            QVERIFY(menu.actionGeometry(const_cast<QAction*>(action)).width() >=
                    menu.fontMetrics().horizontalAdvance(Shown(action->text())));
        }
    }
    SaveShot(&menu, QStringLiteral("context-menu"));
    menu.close();
}

void EnglishWindowTest::messageBoxesWithQtsEnglish_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<BoxButtons>("buttons");
    QTest::addColumn<QStringList>("buttonTexts");  // sorted
    QTest::addColumn<QString>("shot");

    QTest::newRow("OK, cancel") << speech_.Tr("伝送用フォルダを作成します。") << speech_.Tr("確認")
                                << BoxButtons::OkCancel << QStringList{"Cancel", "OK"}
                                << "message-box";
    QTest::newRow("yes, no") << speech_.Tr("全てを未伝送にします。よろしいですか？")
                             << speech_.Tr("全てを未伝送確認") << BoxButtons::YesNoDefaultNo
                             << QStringList{"&No", "&Yes"} << QString();
}

// Qt's own texts follow the program's language: no Japanese translation under English.
void EnglishWindowTest::messageBoxesWithQtsEnglish() {
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(BoxButtons, buttons);
    QFETCH(QStringList, buttonTexts);
    QFETCH(QString, shot);

    QWidget owner;
    QStringList seen;
    QString title;
    ModalDriver driver;
    driver.Then([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr) {
            return;
        }
        title = box->windowTitle();
        for (const QAbstractButton* button : box->buttons()) {
            seen << button->text();
        }
        if (!shot.isEmpty()) {
            SaveShot(box, shot);
        }
    });
    ShowMessage(&owner, {text, caption, BoxIcon::None, buttons});

    QVERIFY(driver.AllUsed());
    seen.sort();
    QCOMPARE(seen, buttonTexts);
    QCOMPARE(title, caption);
    QVERIFY2(!HasJapanese(text) && !HasJapanese(caption), qPrintable(text + caption));
}

// The program's main() makes its speech first thing; so does this one, from an English
// desktop's locale, with the catalog the build compiled, and hands it to the test. The rest of
// the process keeps the pinned locale of the window tests.
int main(int argc, char** argv) {
    const QByteArray pinned = qgetenv("LC_ALL");
    qputenv("LANGUAGE", "en");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
    if (qEnvironmentVariableIsEmpty("TUNVALE_LOCALEDIR")) {
        qputenv("TUNVALE_LOCALEDIR", TUNVALE_TEST_LOCALEDIR);
    }
    const Speech speech = Speech::ForEnvironment();
    if (pinned.isNull()) {
        qunsetenv("LC_ALL");
    } else {
        qputenv("LC_ALL", pinned);
    }

    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    PrepareApplication(speech);
    EnglishWindowTest test(speech);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "english_window_test.moc"
