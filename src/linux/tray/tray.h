// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hushwick_app.h"
#include "app/luchador_art.h"
#include "linux/system/glib_glue.h"
#include "linux/system/private_folder.h"
#include "linux/tray/dbus_menu.h"
#include "linux/tray/dbus_menu_limits.h"
#include "linux/tray/gtk_status_icon_tray.h"
#include "linux/tray/status_notifier_item.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// Shows the application's one scene as a tray icon: the label image as the item's icon, the
// menu rows as its dbusmenu, the status line as its tool tip. Rebuilt after every change the
// coordinator announces, and after each command the user runs from the menu; a rebuild that
// shows nothing new sends nothing.
//
// When no StatusNotifierItem watcher has taken the item a few seconds after start-up (or after
// the watcher went away), the same icon and menu go into an XEmbed system tray through GTK's
// status icon, until a watcher takes the item again.
class Tray {
 public:
  // Pixel sizes offered to hosts: 1× and 2× of the 18-point design, and the 22 and 24 pixels
  // that panels commonly ask for.
  static constexpr int kPixmapSizes[] = {18, 22, 24, 36};
  // How long the item may stay without a watcher before the XEmbed tray is tried: a panel
  // started with the session comes up within that.
  static constexpr int kXembedDelayMilliseconds = 3000;
  // How long GTK's status icon may take to be embedded before there is no tray at all.
  static constexpr int kEmbedWaitMilliseconds = 2000;

  // `iconFolder` becomes the item's icon theme path: the symbolic icons are written there, in
  // the hicolor theme's layout and at its top, for hosts that look either way. A folder that
  // someone else could change is not used (see PrivateFolder): a fresh private one is, which
  // goes with the tray, and the log says so. `connection`
  // must be the process's shared session-bus connection (g_bus_get): the menu library always
  // serves there, and a host looks for the menu on the item's own connection.
  Tray(HushwickApp& app, GDBusConnection* connection, std::string iconFolder, LogSink& logSink);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void rebuild();

  [[nodiscard]] const StatusNotifierItem& item() const { return item_; }
  [[nodiscard]] const DbusMenu& menu() const { return menu_; }

 private:
  [[nodiscard]] StatusNotifierItem::Icon iconFor(const Image& image,
                                                 const LuchadorArt::IconKey& key) const;
  void writeIconTheme(LogSink& logSink);
  void trayChanged();
  // GTK and the status icon (hidden until shown), made on first use; false without a display.
  bool startGtk();
  void showInXembedTray();
  void checkEmbedded();
  template <void (Tray::*then)()>
  void arm(GlibSource& timer, int milliseconds);

  HushwickApp* app_;
  std::string iconFolder_;
  // The icon folder, held open; a temporary one goes with the tray.
  std::unique_ptr<PrivateFolder> iconFiles_;
  // What the picture last shown was drawn from: a rebuild with the same key renders nothing.
  std::optional<LuchadorArt::IconKey> shownKey_;
  StatusNotifierItem::Icon shownIcon_;
  std::string shownToolTip_;
  std::vector<MenuRow> shownRows_;
  Logger log_;
  // Before the menu: no request reaches it unbounded.
  DbusMenuLimits menuLimits_;
  DbusMenu menu_;
  StatusNotifierItem item_;
  std::unique_ptr<GtkStatusIconTray> xembed_;
  bool gtkTried_ = false;
  bool noTrayLogged_ = false;
  GlibSource xembedTimer_;
  GlibSource embedTimer_;
};

// The picture as pixmaps, one for each of Tray::kPixmapSizes.
std::vector<StatusNotifierItem::Pixmap> trayPixmaps(const Image& image);

// Cairo's premultiplied native-endian ARGB32 as the tray protocol wants it: A, R, G, B bytes in
// network order with straight alpha, rows tightly packed.
StatusNotifierItem::Pixmap trayPixmap(int width, int height, int stride,
                                      const std::vector<std::uint8_t>& premultiplied);

}  // namespace hushwick::linux_platform
