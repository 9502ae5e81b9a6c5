// Dialog layout in dialog units, converted to pixels from the dialog font's metrics the way
// dialog templates are laid out, and the fonts the dialogs ask for.
#pragma once

#include <QFont>
#include <QRect>

#include "platform/language.h"

namespace tunvale::ui {

// Maps the dialog fonts' names in `speech` ("ＭＳ ゴシック" in Japanese), "MS Gothic" and
// their proportional variants to the Japanese fonts this machine has (IPAGothic / IPAPGothic,
// then Noto Sans CJK JP). Installing them again changes nothing.
void InstallFontSubstitutions(const Speech& speech);

// The dialog font: "ＭＳ ゴシック" 9 pt, or "ＭＳ Ｐゴシック" 9 pt when `proportional`, by
// the names `speech` knows them by.
QFont DialogFont(const Speech& speech, bool proportional = false);

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);
    int X(int dluX) const;  // (dluX * baseX + 2) / 4
    int Y(int dluY) const;  // (dluY * baseY + 4) / 8
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

  private:
    int baseX_;
    int baseY_;
};

}  // namespace tunvale::ui
