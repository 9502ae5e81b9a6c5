// Qt's own texts in the program's windows: the standard buttons of message boxes and the
// folder chooser read in Japanese whatever the locale, and dialog buttons carry no icons.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>

#include "app.h"
#include "folder_chooser.h"
#include "message_box.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"

using namespace tunvale;
using namespace tunvale::windowtest;

Q_DECLARE_METATYPE(ui::BoxButtons)

namespace {

// Each button's text, with "+icon" when it shows an icon, in the order of the box.
QStringList ButtonTexts(const QList<QAbstractButton*>& buttons) {
    QStringList texts;
    for (const QAbstractButton* button : buttons) {
        texts << button->text() + (button->icon().isNull() ? QString() : QStringLiteral("+icon"));
    }
    texts.sort();
    return texts;
}

// Fusion as a desktop theme such as GNOME's or KDE's makes it: icons on dialog buttons.
class IconsWantedStyle : public QProxyStyle {
  public:
    IconsWantedStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStringList ShownButtonTexts(ui::BoxButtons buttons) {
    QStringList seen;
    ModalDriver driver;
    driver.Then([&](QWidget* window) {
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            seen = ButtonTexts(box->buttons());
        }
    });
    ui::ShowMessage(nullptr, {QStringLiteral("伝送用フォルダを作成します。"), QString(),
                              ui::BoxIcon::None, buttons});
    return driver.AllUsed() ? seen : QStringList{"no box"};
}

}  // namespace

class QtTextsTest : public QObject {
    Q_OBJECT
  private slots:

    void messageBoxButtons_data();
    void messageBoxButtons();
    void noIconsWhereTheDesktopWantsThem();
    void folderChooser();
};

void QtTextsTest::messageBoxButtons_data() {
    QTest::addColumn<ui::BoxButtons>("buttons");
    QTest::addColumn<QStringList>("texts");  // sorted

    QTest::newRow("OK") << ui::BoxButtons::Ok << QStringList{"OK"};
    QTest::newRow("OK, cancel") << ui::BoxButtons::OkCancel << QStringList{"OK", "キャンセル"};
    QTest::newRow("yes, no") << ui::BoxButtons::YesNoDefaultNo
                             << QStringList{"いいえ(&N)", "はい(&Y)"};
}

void QtTextsTest::messageBoxButtons() {
    QFETCH(ui::BoxButtons, buttons);
    QFETCH(QStringList, texts);

    QCOMPARE(ShownButtonTexts(buttons), texts);
}

void QtTextsTest::noIconsWhereTheDesktopWantsThem() {
    // Without the program's style such a desktop puts icons on the buttons...
    QApplication::setStyle(new IconsWantedStyle);
    const QStringList themed = ShownButtonTexts(ui::BoxButtons::YesNoDefaultNo);
    // ...with it, over that same desktop style, they show text alone.
    QApplication::setStyle(ui::CreateProgramStyle(new IconsWantedStyle));
    const QStringList program = ShownButtonTexts(ui::BoxButtons::YesNoDefaultNo);
    ui::PrepareApplication(Speech::Japanese());

    QCOMPARE(themed, (QStringList{"いいえ(&N)+icon", "はい(&Y)+icon"}));
    QCOMPARE(program, (QStringList{"いいえ(&N)", "はい(&Y)"}));
}

void QtTextsTest::folderChooser() {
    WorkDir dir;
    QVERIFY(dir.IsValid());
    QString title;
    QStringList labels;
    QStringList buttons;
    ModalDriver driver;
    driver.Then([&](QWidget* window) {
        auto* chooser = qobject_cast<QFileDialog*>(window);
        if (chooser == nullptr) {
            return;
        }
        title = chooser->windowTitle();
        for (const QLabel* label : chooser->findChildren<QLabel*>()) {
            if (label->isVisibleTo(chooser) && !label->text().isEmpty()) {
                labels << label->text();
            }
        }
        if (const auto* box = chooser->findChild<QDialogButtonBox*>()) {
            buttons = ButtonTexts(box->buttons());
        }
        chooser->reject();
    });
    const QString chosen = ui::ChooseFolder(nullptr, QStringLiteral("フォルダの選択"), dir.Path());

    QVERIFY(driver.AllUsed());
    QVERIFY(chosen.isEmpty());
    QCOMPARE(title, QStringLiteral("フォルダの選択"));
    QVERIFY2(labels.contains(QStringLiteral("ディレクトリ:")), qPrintable(labels.join('|')));
    QCOMPARE(buttons, (QStringList{"キャンセル", "選択(&C)"}));
}

TUNVALE_UI_TEST_MAIN(QtTextsTest)
#include "qt_texts_test.moc"
