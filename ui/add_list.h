// The add confirmation list: the songs of ScanImage as plain rows under the song list's
// name. OK sets ScanResult to 1, every other way of closing to 2; a view-only one has no Cancel
// as it only shows a list.
#pragma once

#include "dialog_template.h"

class QListWidget;
class QPushButton;

namespace tunvale::ui {

class CAddList : public TemplateDialog {
    Q_OBJECT
  public:
    explicit CAddList(QWidget* parent = nullptr, bool viewOnly = false);

    // The song list the rows belong to, for the title; PLAY when none is given.
    void SetListName(const QString& name) { listName_ = name; }

    void OnOK();
    void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

  protected:
    void OnInitDialog() override;

  private:
    QListWidget* list_;
    QPushButton* cancel_;
    QString listName_;
    bool viewOnly_;
};

}  // namespace tunvale::ui
