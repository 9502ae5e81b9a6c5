#include "dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include "platform/language.h"

namespace tunvale::ui {

namespace {

// The dialog font's family names, through the catalog: each language asks for the font by the
// name it knows it by, and the substitutions below map either name to the same installed fonts.
constexpr const char* kGothic = TrMark("ＭＳ ゴシック");
constexpr const char* kPGothic = TrMark("ＭＳ Ｐゴシック");

// The sample text whose average width gives the horizontal dialog base unit.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

void InstallFontSubstitutions(const Speech& speech) {
    const QStringList fixed = {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")};
    const QStringList proportional = {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                      QStringLiteral("Noto Sans CJK JP")};
    QFont::insertSubstitutions(QString::fromUtf8(speech.Tr(kGothic)), fixed);
    QFont::insertSubstitutions(QStringLiteral("MS Gothic"), fixed);
    QFont::insertSubstitutions(QString::fromUtf8(speech.Tr(kPGothic)), proportional);
    QFont::insertSubstitutions(QStringLiteral("MS PGothic"), proportional);
}

QFont DialogFont(const Speech& speech, bool proportional) {
    QFont font(QString::fromUtf8(speech.Tr(proportional ? kPGothic : kGothic)));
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
