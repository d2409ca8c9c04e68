// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace hushwick {

class MuteCoordinator;

// A key equivalent: the key with the platform's command modifier (Command on macOS, Control on
// Linux desktops).
struct KeyboardShortcut {
  char key = 0;
  friend bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;
};

// One row of the menu as the tray shows it.
struct MenuRow {
  enum class Kind { text, divider, button, toggle };
  enum class Command { none, grantAccessibility, launchAtLogin, quit };

  Kind kind = Kind::text;
  std::string text;
  // Fixed texts go through localization as keys; the status line is shown exactly as stored.
  bool localizable = false;
  Command command = Command::none;
  bool toggleOn = false;
  std::optional<KeyboardShortcut> shortcut;

  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// The menu of the tray icon: rows rebuilt from the coordinator's current state, and the three
// commands. Main thread only.
class MenuContent {
 public:
  MenuContent(MuteCoordinator& coordinator, const Services& services, bool launchAtLogin);

  [[nodiscard]] std::vector<MenuRow> rows() const;
  [[nodiscard]] std::string statusText() const;
  [[nodiscard]] std::optional<std::string> batteryText() const;
  [[nodiscard]] bool launchAtLogin() const { return launchAtLogin_; }

  // The commands, as the tray runs them when a row is activated.
  void grantAccessibility();
  void setLaunchAtLogin(bool on);  // the toggle was flipped by the user
  void quit();
  void activate(MenuRow::Command command);

 private:
  void launchAtLoginChanged(bool newValue);

  MuteCoordinator* coordinator_;
  Services services_;
  bool launchAtLogin_;
};

}  // namespace hushwick
