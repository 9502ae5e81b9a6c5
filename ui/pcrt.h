// The extension prompt: asks for the song extension and runs the folder scan on a worker
// thread while it waits, keeping its window alive and its title blinking.
#pragma once

#include <QTimer>
#include <functional>
#include <thread>

#include "dialog_template.h"

class QLineEdit;
class QPushButton;

namespace tunvale::ui {

class Pcrt : public TemplateDialog {
    Q_OBJECT
  public:
    // `startAtOnce`: the search starts with the stored extension as soon as the prompt opens
    // (the start-up maintenance); it asks only when none is stored.
    explicit Pcrt(QWidget* parent = nullptr, bool startAtOnce = false);
    ~Pcrt() override;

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
    void StartWorker();
    void NextPass();
    void OnWaitTick();
    void FinishSearch();

    QPushButton* ok_;
    QPushButton* cancel_;
    QLineEdit* extension_;
    QTimer waitTimer_;
    std::thread worker_;
    bool startAtOnce_;
    int searchState_ = 0;
    int pass_ = 0;
};

// Tests: starts the scan worker's thread in place of std::thread(ScanWorker) (to slow the
// scan down or to fail as a thread that cannot be started does). nullptr puts it back.
using ScanThreadStarter = std::function<std::thread()>;
void SetScanThreadStarterForTesting(ScanThreadStarter starter);

}  // namespace tunvale::ui
