// The extension prompt: asks for the song extension and starts the folder scan, keeping its
// window alive and its title blinking while the scan walks.
#pragma once

#include <QTimer>

#include "app/folder_scan.h"
#include "app/session.h"
#include "dialog_template.h"
#include "services.h"

class QLineEdit;
class QPushButton;

namespace tunvale::ui {

class ExtensionPrompt : public TemplateDialog {
    Q_OBJECT
  public:
    // `scan` has its folder. `startAtOnce`: the search starts with the stored extension as soon
    // as the prompt opens (the start-up maintenance); it asks only when none is stored.
    ExtensionPrompt(QWidget* parent, const Services& services, app::Session& session,
                    app::FolderScan& scan, bool startAtOnce = false);
    ~ExtensionPrompt() override;

    // 0 waiting for input, 1 a search runs, 2 the search has finished.
    int SearchState() const { return searchState_; }

    // The OK button and the Enter key: take the extension and run the search.
    void OnOK();
    void accept() override { OnOK(); }
    // Esc, the close box and Cancel; refused while a search runs.
    void reject() override;

  protected:
    void OnInitDialog() override;

  private:
    void NextPass();
    void OnWaitTick();
    void FinishSearch();

    const Services& services_;
    app::Session& session_;
    app::FolderScan& scan_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QLineEdit* extension_;
    QTimer waitTimer_;
    bool startAtOnce_;
    int searchState_ = 0;
    int pass_ = 0;
};

}  // namespace tunvale::ui
