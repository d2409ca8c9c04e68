// SPDX-License-Identifier: MIT
#pragma once

// A tray host of the tests' own, for tray items on a private session bus (see private_bus.h).
// It is what a desktop panel is to a StatusNotifierItem: it owns org.kde.StatusNotifierWatcher,
// takes the items' registrations, and then reads the item from outside the way a panel does:
// its properties, the signals it sends, and its dbusmenu menu, whose rows it can click.
//
// Every call that needs an answer from the item sends it asynchronously and iterates GLib's
// default main context until the answer comes or the deadline passes, so an item served by the
// same process (on the same main context) answers while the host waits. Main thread only.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/system/glib_glue.h"
#include "linux/tray/status_notifier_item.h"

namespace hushwick::test_support {

class TrayHost {
 public:
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
  static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::seconds(10);

  // One RegisterStatusNotifierItem call.
  struct Registration {
    std::string service;  // as the item passed it: a bus name, or an object path on `sender`
    std::string sender;   // the unique bus name of the connection that registered
  };

  // IconPixmap pictures and the icon properties, read together in one GetAll, in the item's own
  // terms: what it publishes is what a host must read back.
  using Pixmap = linux_platform::StatusNotifierItem::Pixmap;
  using Icon = linux_platform::StatusNotifierItem::Icon;

  // ToolTip, `(sa(iiay)ss)`.
  struct ToolTip {
    std::string iconName;
    std::vector<Pixmap> pixmaps;
    std::string title;
    std::string text;
  };

  // One dbusmenu item. Properties the server left out carry the protocol's defaults, as a host
  // reads them.
  struct MenuItem {
    std::int32_t id = 0;
    std::string label;
    std::string type = "standard";  // "separator" for a separator
    bool enabled = true;
    bool visible = true;
    std::string toggleType;                          // "checkmark", "radio" or empty
    std::int32_t toggleState = -1;                   // 0 off, 1 on, -1 indeterminate
    std::vector<std::vector<std::string>> shortcut;  // e.g. {{"Control", "q"}}
    std::vector<MenuItem> children;
  };

  // One property named in an ItemsPropertiesUpdated signal.
  struct MenuPropertyChange {
    std::int32_t id = 0;
    std::string property;
    bool removed = false;  // listed among the removed properties rather than the updated ones
  };

  TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  ~TrayHost();

  // Connects to the bus at `address` (a connection of its own, as a panel process has), exports
  // the watcher object and waits until the watcher name is its own. Empty on success, otherwise
  // why not.
  std::string start(const std::string& address, std::chrono::milliseconds limit = kDefaultLimit);
  // Reads the items of a real panel instead, whose watcher runs already: connects to the bus at
  // `address` without asking for the watcher name, and takes each item the watcher holds or
  // announces from now on as a registration. Empty on success, otherwise why not.
  std::string follow(const std::string& address, std::chrono::milliseconds limit = kDefaultLimit);
  // Closes the connection, which gives the watcher name up, as a panel that quits does. Nothing
  // recorded so far is forgotten.
  void stop();

  // Registrations, oldest first. The item read by the calls below is the one registered last.
  [[nodiscard]] std::vector<Registration> registrations() const;
  bool waitForRegistrations(std::size_t count, std::chrono::milliseconds limit = kDefaultLimit);

  // The item's properties (org.freedesktop.DBus.Properties Get / GetAll). Null or none when the
  // call failed or the value is of another type; lastError() says why.
  linux_platform::GVariantPtr itemProperty(const std::string& name,
                                           std::chrono::milliseconds limit = kDefaultLimit);
  std::map<std::string, linux_platform::GVariantPtr> itemProperties(
      std::chrono::milliseconds limit = kDefaultLimit);
  // A string or object-path property.
  std::optional<std::string> stringProperty(const std::string& name);
  std::optional<bool> boolProperty(const std::string& name);
  std::optional<std::vector<Pixmap>> pixmapProperty(const std::string& name);
  std::optional<ToolTip> toolTip();
  std::optional<Icon> icon();

  // Signals received from the item's connection since the last resetCounts(), by member name:
  // the item's NewIcon, NewToolTip, ... and the menu's ItemsPropertiesUpdated, LayoutUpdated.
  [[nodiscard]] int signalCount(const std::string& member) const;
  bool waitForSignalCount(const std::string& member, int count,
                          std::chrono::milliseconds limit = kDefaultLimit);
  // The icon as read the moment each NewIcon arrived (one GetAll per signal), oldest first.
  // Reading it right away, as panels do, shows whether the property had changed before the
  // signal went out.
  [[nodiscard]] std::vector<Icon> iconsAtNewIcon() const;
  bool waitForIconsAtNewIcon(std::size_t count, std::chrono::milliseconds limit = kDefaultLimit);
  // Every property named by the ItemsPropertiesUpdated signals counted. A libdbusmenu server
  // sends those only for rows a host has already read, so call menu() first.
  [[nodiscard]] std::vector<MenuPropertyChange> menuPropertyChanges() const;

  // The whole menu: GetLayout(0, -1, []) at the item's Menu path. Its root's children are the
  // rows.
  std::optional<MenuItem> menu(std::chrono::milliseconds limit = kDefaultLimit);
  // Clicks a menu item: Event(id, "clicked", <0>, timestamp). True when the server accepted it.
  bool activate(std::int32_t id, std::chrono::milliseconds limit = kDefaultLimit);

  // Runs what is ready on the main context, then makes a round trip to the item's connection
  // (org.freedesktop.DBus.Peer.Ping), so that every signal it sent before answering has been
  // received and counted.
  bool sync(std::chrono::milliseconds limit = kDefaultLimit);
  // Forgets the signal counts, the icons read at NewIcon and the menu property changes.
  void resetCounts();

  // Why the last call that failed did.
  [[nodiscard]] std::string lastError() const;

 private:
  struct State;

  std::string connect(const std::string& address);

  linux_platform::GVariantPtr callItem(const std::string& objectPath, const char* interface,
                                       const char* method, GVariant* parameters,
                                       const char* replyType, std::chrono::milliseconds limit);

  std::shared_ptr<State> state_;
};

}  // namespace hushwick::test_support
