/*
 * Builds two fixed dialogs, each from plain labels, the banner picture and an OK button that
 * closes it. Their constructors do all the work through two helpers, and the dialogs keep no state
 * of their own.
 */
#include "small_dialogs.h"
#include "ui_text.h"

#include <QLabel>
#include <QPushButton>

namespace tunvale::ui {

namespace {

constexpr int kBanner = 148;

// The dialog is the button's parent and so owns it; being the default, it also answers Enter.
QPushButton* DefaultOk(const UiSpeech& speech, QDialog* dialog) {
    auto* ok = new QPushButton(speech.Tr("OK"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return ok;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain format keeps Qt from reading markup into a text that happens to look like it.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

FirstRunMessage::FirstRunMessage(const UiSpeech& speech, QWidget* parent)
    : TemplateDialog(parent, speech.Core(), 292, 105, speech.Tr("Message")) {
    Place(DefaultOk(speech, this), 1, 121, 84, 50, 14)->setFocus();
    // The two lines lie on the banner's lower part; they are raised above it below.
    QLabel* version = Place(PlainLabel(QStringLiteral("korvex Ver. 1.1"), this), 0, 26, 39, 76, 8);
    QLabel* line =
        Place(PlainLabel(speech.Tr("設定ファイルを作成します。"), this), 0, 111, 39, 110, 8);
    // The banner covers y 7 to 67 and the labels y 39 to 47, so it must lie beneath them.
    PlacePicture(kBanner, 7, 7, 278, 60)->lower();
    for (QLabel* label : {version, line}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        label->raise();
    }
}

AboutBox::AboutBox(const UiSpeech& speech, QWidget* parent)
    : TemplateDialog(parent, speech.Core(), 253, 89, QStringLiteral("tunvale Ver."),
                     /*proportional=*/true) {
    Place(PlainLabel(QStringLiteral("tunvale Ver. 1.0"), this), 0, 7, 74, 51, 8);
    Place(PlainLabel(speech.Tr("ランダム曲転送"), this), 0, 67, 74, 80, 8);
    Place(DefaultOk(speech, this), 1, 196, 68, 50, 14)->setFocus();
    // The banner ends at y 67 and the labels start at 74, so no stacking is needed here.
    PlacePicture(kBanner, 8, 7, 238, 60);
}

}  // namespace tunvale::ui
