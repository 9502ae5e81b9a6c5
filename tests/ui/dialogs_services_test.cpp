// The window services the dialogs share: real message boxes, desktop opens, the Japanese
// dialog fonts and the program's pictures.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "dialog_units.h"
#include "message_box.h"
#include "pictures.h"
#include "services.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"

using namespace tunvale;
using namespace tunvale::windowtest;

// Test data columns travel as QVariant, which can hold these enums only once they are declared as
// meta-types.
Q_DECLARE_METATYPE(ui::BoxButtons)
Q_DECLARE_METATYPE(ui::BoxIcon)

// Receives what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // setUrlHandler is given this method's name as a string and calls it through the meta-object,
    // so it has to stay a slot taking one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// QTest runs the private slots in order of declaration; the one ending in _data supplies the rows
// for its namesake.
class DialogsServicesTest : public QObject {
    Q_OBJECT
  private slots:
    void messageBoxAsAsked_data();
    void messageBoxAsAsked();
    void desktopOpensStoredPaths();
    void dialogFontsAreJapanese();
    void picturesAreCompiledIn();
};

void DialogsServicesTest::messageBoxAsAsked_data() {
    QTest::addColumn<ui::BoxButtons>("buttons");
    QTest::addColumn<ui::BoxIcon>("icon");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("answer");

    QTest::newRow("information, Enter")
        << ui::BoxButtons::Ok << ui::BoxIcon::None << "確認"
        << "確認" << int(Qt::Key_Return) << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    // Without a caption the title falls back to the program's name. Escape answers Cancel although
    // Ok is the default.
    QTest::newRow("no caption, Escape")
        << ui::BoxButtons::OkCancel << ui::BoxIcon::None << QString() << "tunvale"
        << int(Qt::Key_Escape) << int(QMessageBox::Ok) << int(QMessageBox::Cancel);
    // Enter presses the default button, so an unthinking Enter answers No.
    QTest::newRow("question defaults to No")
        << ui::BoxButtons::YesNoDefaultNo << ui::BoxIcon::Error << "エラー"
        << "エラー" << int(Qt::Key_Return) << int(QMessageBox::No) << int(QMessageBox::No);
    // There is no Cancel button here, yet Escape must still close the box, and as No.
    QTest::newRow("question, Escape")
        << ui::BoxButtons::YesNoDefaultNo << ui::BoxIcon::None << "確認"
        << "確認" << int(Qt::Key_Escape) << int(QMessageBox::No) << int(QMessageBox::No);
}

// showMessage blocks until the box closes, so the driver's step, queued beforehand, notes what the
// box shows and presses the key. The comparisons wait until the call has returned.
void DialogsServicesTest::messageBoxAsAsked() {
    QFETCH(ui::BoxButtons, buttons);
    QFETCH(ui::BoxIcon, icon);
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(int, key);
    QFETCH(int, defaultButton);
    QFETCH(int, answer);

    QString seenTitle, seenText;
    // Neither start value is expected by a row, so a step that never saw a message box fails the
    // comparisons.
    QMessageBox::Icon seenIcon = QMessageBox::Information;
    int seenDefault = -1;
    ModalDriver driver;
    driver.Then([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr) {
            return;
        }
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        seenDefault =
            box->defaultButton() != nullptr ? int(box->standardButton(box->defaultButton())) : -1;
        // The key closes the box, so everything is read from it before this.
        QTest::keyClick(box, Qt::Key(key));
    });

    // Services left at their defaults show the real box.
    const ui::Services services(Speech::Japanese(), CodePage::Utf8);
    const QMessageBox::StandardButton result =
        services.showMessage(nullptr, {QStringLiteral("伝送中です。"), caption, icon, buttons});

    QVERIFY(driver.AllUsed());
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenText, QStringLiteral("伝送中です。"));
    QCOMPARE(seenIcon, icon == ui::BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(seenDefault, defaultButton);
    QCOMPARE(int(result), answer);
}

void DialogsServicesTest::desktopOpensStoredPaths() {
    UrlCatcher catcher;
    // Takes over file URLs for the whole process, so that nothing is really opened.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // Services left at their defaults hand the paths to the real desktop.
    const ui::Services services(Speech::Japanese(), CodePage::Utf8);
    services.openWithDesktop(QByteArray("qMp3"), std::string());
    // Blanks and Japanese letters in the UTF-8 path must survive the way through the URL.
    services.openWithDesktop(QString::fromUtf8("/曲/ロック/a b.mp3").toUtf8(), std::string());
    // Removed before the checks, because a failing QCOMPARE returns at once and would leave the
    // handler pointing at a destroyed catcher.
    QDesktopServices::unsetUrlHandler("file");

    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(catcher.urls[0], QUrl::fromLocalFile("qMp3"));
    QCOMPARE(catcher.urls[1].toLocalFile(), QString::fromUtf8("/曲/ロック/a b.mp3"));

    // The window tests' fake desktop keeps opens and beeps in order, the path as stored.
    WindowFixture f;
    f.services.openWithDesktop(QByteArray("qMp3"), "/work");
    f.services.beep();
    QCOMPARE(f.shell.events, (QList<QByteArray>{"qMp3", "<beep>"}));
}

// QFontInfo tells the family actually found, not the one asked for, so one of the accepted fonts
// must be installed where this runs. The fixed-width IPAGothic also passes for the proportional
// font.
void DialogsServicesTest::dialogFontsAreJapanese() {
    const Speech japanese = Speech::Japanese();
    ui::InstallFontSubstitutions(japanese);
    const QString fixed = QFontInfo(ui::DialogFont(japanese)).family();
    const QString proportional = QFontInfo(ui::DialogFont(japanese, true)).family();
    QVERIFY2(fixed == "IPAGothic" || fixed == "Noto Sans CJK JP", qPrintable(fixed));
    QVERIFY2(proportional == "IPAPGothic" || proportional == "IPAGothic" ||
                 proportional == "Noto Sans CJK JP",
             qPrintable(proportional));
    QCOMPARE(ui::DialogFont(japanese).pointSize(), 9);
}

void DialogsServicesTest::picturesAreCompiledIn() {
    QCOMPARE(ui::PictureSize(148), QSize(417, 90));
    for (int id : {128, 147, 148, 149, 150, 151, 152}) {
        const QPixmap picture = ui::Picture(id, QSize(65, 29));
        QVERIFY2(!picture.isNull(), qPrintable(QString::number(id)));
        // Something is drawn.
        const QImage image = picture.toImage();
        // One pixel that is not fully transparent is enough, and both loops stop there. A picture
        // that loads but is entirely transparent fails.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x) {
                drawn = qAlpha(image.pixel(x, y)) > 0;
            }
        }
        QVERIFY2(drawn, qPrintable(QString::number(id)));
    }
    QVERIFY(ui::Picture(146, QSize(10, 10)).isNull());
    QVERIFY(!ui::MainIcon().isNull());
    // An icon can be non-null and still have nothing to render, so a pixmap is asked for too.
    QVERIFY(!ui::MainIcon().pixmap(32, 32).isNull());
}

// The .moc file included next holds the meta-object code of both Q_OBJECT classes; as they are
// declared in a .cpp file, linking fails without it.
TUNVALE_UI_TEST_MAIN(DialogsServicesTest)
#include "dialogs_services_test.moc"
