// The common frame of the program's dialogs: a fixed client size and control positions in
// dialog units of the dialog font, controls named by their numeric ids, and an OnInitDialog
// that runs once, just before the dialog is first shown.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include "dialog_units.h"
#include "platform/language.h"

class QLabel;

namespace tunvale::ui {

class TemplateDialog : public QDialog {
    Q_OBJECT
  public:
    void setVisible(bool visible) override;

  protected:
    // `width` × `height` is the client size in dialog units, of the dialog font `speech` names.
    TemplateDialog(QWidget* parent, const Speech& speech, int width, int height,
                   const QString& title, bool proportional = false);

    // Runs once before the dialog first becomes visible (modal run or plain show).
    virtual void OnInitDialog() {}

    const DialogUnits& Units() const { return units_; }

    // Puts `widget` at the dialog-unit rectangle; `id` > 0 names it by its control id.
    template <typename Widget>
    Widget* Place(Widget* widget, int id, int x, int y, int width, int height) {
        PlaceWidget(widget, id, QRect(x, y, width, height));
        return widget;
    }

    // A static picture showing picture resource `pictureId` within the rectangle.
    QLabel* PlacePicture(int pictureId, int x, int y, int width, int height);

  private:
    void PlaceWidget(QWidget* widget, int id, const QRect& dialogUnits);

    DialogUnits units_;
    bool initialised_ = false;
};

}  // namespace tunvale::ui
