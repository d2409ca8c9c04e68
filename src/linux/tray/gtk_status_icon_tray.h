// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/menu_content.h"
#include "linux/tray/status_notifier_item.h"

namespace hushwick::linux_platform {

// The tray icon in an XEmbed system tray (the freedesktop System Tray protocol of trayer, i3bar,
// polybar, tint2), for desktops without a StatusNotifierItem watcher: GTK 3's status icon, which
// embeds itself whenever the display has a tray manager, and a GTK menu of the same rows as the
// dbusmenu one. GTK is started only when one is made. Main thread only.
class GtkStatusIconTray {
 public:
  // None when GTK cannot open the display (no X server: no XEmbed tray either).
  static std::unique_ptr<GtkStatusIconTray> create();

  GtkStatusIconTray(const GtkStatusIconTray&) = delete;
  GtkStatusIconTray& operator=(const GtkStatusIconTray&) = delete;
  ~GtkStatusIconTray();

  // A named icon is looked up in GTK's icon theme with the icon's theme path added (a symbolic
  // one is drawn in the tray's foreground colour); pixmaps are shown as they are.
  void show(const StatusNotifierItem::Icon& icon, const std::string& toolTip,
            const std::vector<MenuRow>& rows);
  void setVisible(bool visible);
  // Whether a tray has taken the icon in.
  [[nodiscard]] bool embedded() const;
  // Opens the menu at a screen position, for a tray that does not open it itself: anchored
  // there (the point clamped to the screen) and flipped to whichever side of it has room. While
  // the menu is open it stays as it is: there is never more than one.
  void popUpMenu(int x, int y);
  // Whether the menu is open (for tests and diagnostics).
  [[nodiscard]] bool menuShown() const;

  std::function<void(MenuRow::Command)> onCommand;
  // Runs when embedded() changes.
  std::function<void()> onEmbeddedChanged;

 private:
  struct Widgets;
  GtkStatusIconTray();

  void applyIcon();
  // The one menu, its rows made again when they differ from those it shows.
  void buildMenu();
  // At the pointer, from an event of the status icon; or at `at`, from no event at all.
  void popUp(const std::optional<std::pair<int, int>>& at);

  std::unique_ptr<Widgets> widgets_;
  StatusNotifierItem::Icon icon_;
  std::vector<MenuRow> rows_;
  // The rows the menu was last made of; none before it was first made.
  std::optional<std::vector<MenuRow>> menuRows_;
  std::vector<std::string> searchPaths_;
};

}  // namespace hushwick::linux_platform
