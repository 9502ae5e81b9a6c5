// The eject item of the window's context menu and of the tray icon's menu: the stick the
// window works on made safe to pull, after which the window ends.
#pragma once

#include <string>

#include "platform/drives.h"

class QDialog;
class QSystemTrayIcon;

namespace tunvale::ui {

inline constexpr const char* kEjectItemName = "eject";

// Puts the eject item first in `window`'s context menu (its actions).
void AddEjectItem(QDialog* window);

// Gives the tray icon a menu holding the eject item.
void AddEjectTrayMenu(QDialog* window, QSystemTrayIcon* tray);

// Saves the settings, ejects the working folder's drive and says how it went: on success the
// window ends; on a failure it goes on in its folder as before.
void RunEject(QDialog* window, const std::string& mountInfo);
void RunEject(QDialog* window);

// Tests: the mount table the menu items read ("" for the process's own).
void SetEjectMountInfoForTesting(const std::string& mountInfo);

}  // namespace tunvale::ui
