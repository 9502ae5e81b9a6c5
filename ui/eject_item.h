// The eject item of the window's context menu and of the tray icon's menu: the stick the
// window works on made safe to pull, after which the window ends.
#pragma once

#include <string>

#include "app/session.h"
#include "services.h"

class QAction;
class QDialog;
class QSystemTrayIcon;

namespace tunvale::ui {

inline constexpr const char* kEjectItemName = "eject";

// The eject item of `window`, which works on `session`'s folder; all three outlive it.
class EjectItem {
  public:
    EjectItem(QDialog* window, const Services& services, app::Session& session)
        : window_(window), services_(services), session_(session) {}
    EjectItem(const EjectItem&) = delete;
    EjectItem& operator=(const EjectItem&) = delete;

    // Puts the eject item first in the window's context menu (its actions).
    void AddToWindowMenu();

    // Gives the tray icon a menu holding the eject item.
    void AddToTrayMenu(QSystemTrayIcon* tray);

    // Saves the settings, ejects the working folder's drive and says how it went: on success
    // the window ends; on a failure it goes on in its folder as before. The drive is looked up
    // in `mountInfo`, or in the services' mount table.
    void Run(const std::string& mountInfo);
    void Run() { Run(services_.mountInfo); }

  private:
    QAction* NewAction();

    QDialog* window_;
    const Services& services_;
    app::Session& session_;
    // The tray menu still answers while an eject waits; a second one would only get in the way.
    bool ejecting_ = false;
};

}  // namespace tunvale::ui
