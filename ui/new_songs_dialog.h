// The add confirmation list: the songs of the scan image as plain rows under the song list's
// name. OK accepts it, every other way of closing rejects it; a view-only one has no Cancel
// as it only shows a list.
#pragma once

#include "app/session.h"
#include "dialog_template.h"
#include "ui_text.h"

class QListWidget;
class QPushButton;

namespace tunvale::ui {

class NewSongsDialog : public TemplateDialog {
    Q_OBJECT
  public:
    NewSongsDialog(QWidget* parent, const app::Session& session, bool viewOnly = false);

    // The song list the rows belong to, for the title; songListName when none is given.
    void SetListName(const QString& name) { listName_ = name; }

    void OnOK();
    void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

  protected:
    void OnInitDialog() override;

  private:
    const app::Session& session_;
    const UiSpeech speech_;
    QListWidget* list_;
    QPushButton* cancel_;
    QString listName_;
    bool viewOnly_;
};

}  // namespace tunvale::ui
