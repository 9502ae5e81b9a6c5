#include "dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace tunvale::ui {

namespace {

// The dialog font's family names as the dialogs ask for them: names to match, not texts to show,
// so they stay outside the catalog in every language.
const QString kGothic = QStringLiteral("ＭＳ ゴシック");
const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");

// The sample text whose average width gives the horizontal dialog base unit.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

void InstallFontSubstitutions() {
    const QStringList fixed = {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")};
    const QStringList proportional = {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                      QStringLiteral("Noto Sans CJK JP")};
    QFont::insertSubstitutions(kGothic, fixed);
    QFont::insertSubstitutions(QStringLiteral("MS Gothic"), fixed);
    QFont::insertSubstitutions(kPGothic, proportional);
    QFont::insertSubstitutions(QStringLiteral("MS PGothic"), proportional);
}

QFont DialogFont(bool proportional) {
    QFont font(proportional ? kPGothic : kGothic);
    font.setPointSize(9);
    font.setStyleHint(proportional ? QFont::SansSerif : QFont::TypeWriter);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    baseX_ = (width / 26 + 1) / 2;
    baseY_ = metrics.height();
}

int DialogUnits::X(int dluX) const {
    return (dluX * baseX_ + 2) / 4;
}

int DialogUnits::Y(int dluY) const {
    return (dluY * baseY_ + 4) / 8;
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::Size(int width, int height) const {
    return QSize(X(width), Y(height));
}

}  // namespace tunvale::ui
