// SPDX-License-Identifier: MIT
#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <string>
#include <vector>

#include "app/menu_content.h"
#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

// The tray menu, served over D-Bus with the dbusmenu protocol. The menu is re-shown after every
// change the coordinator announces (each second outside a call), so it is kept cheap: rows
// whose kinds and commands are unchanged are updated in place, changing only what differs
// (hosts then get one batched properties signal, or nothing at all), and the root is replaced
// only when rows come or go. Main thread only.
class DbusMenu {
 public:
  static constexpr const char* kObjectPath = "/MenuBar";

  DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;
  ~DbusMenu();

  void show(const std::vector<MenuRow>& rows);

  // Runs when the user activates a command row.
  std::function<void(MenuRow::Command)> onCommand;

  // How often the root was replaced (for tests and diagnostics).
  [[nodiscard]] int layoutsPublished() const { return layouts_; }

 private:
  struct Item {
    MenuRow row;
    GObjectRef<DbusmenuMenuitem> item;
    gulong handler = 0;
  };

  void rebuild(const std::vector<MenuRow>& rows);
  void update(Item& item, const MenuRow& row);
  static void apply(DbusmenuMenuitem* item, const MenuRow& row, const MenuRow* previous);
  static void onActivated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  GObjectRef<DbusmenuServer> server_;
  GObjectRef<DbusmenuMenuitem> root_;
  std::vector<Item> items_;
  int layouts_ = 0;
};

// A label as dbusmenu shows it: underscores mark mnemonics, so a literal one is doubled.
std::string dbusmenuLabel(const std::string& text);

}  // namespace hushwick::linux_platform
