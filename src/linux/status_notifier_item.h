#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linux/glib_glue.h"

namespace hushwick::linux_platform {

// A tray icon on the session bus, as the StatusNotifierItem protocol has it: the item object
// with its properties and signals, its bus name, and its registration with whichever
// StatusNotifierWatcher the desktop runs (again each time a watcher appears). Main thread only.
class StatusNotifierItem {
 public:
  static constexpr const char* kObjectPath = "/StatusNotifierItem";

  // One picture for the host: A, R, G, B bytes per pixel (network order), straight alpha, rows
  // tightly packed.
  struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
    friend bool operator==(const Pixmap&, const Pixmap&) = default;
  };

  // The icon is published either by name from a theme folder (which symbolic-aware hosts
  // recolour) or as pixmaps, never both: hosts disagree on which one wins.
  struct Icon {
    std::string themePath;
    std::string name;
    std::vector<Pixmap> pixmaps;
    friend bool operator==(const Icon&, const Icon&) = default;
  };

  struct Properties {
    std::string id;
    std::string title;
    std::string category;
    std::string menuPath;  // the dbusmenu object, "/" for none
  };

  StatusNotifierItem(GDBusConnection* connection, Properties properties);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  // Publishes a new icon: the property first, then NewIcon, and nothing when it is unchanged.
  void setIcon(Icon icon);
  // The tool tip's text (its title is the item's title); NewToolTip only when it changed.
  void setToolTip(const std::string& text);

  [[nodiscard]] const std::string& busName() const { return busName_; }
  // How many times the item has asked a watcher to register it (for tests and diagnostics).
  [[nodiscard]] int registrations() const { return registrations_; }
  // Activate / SecondaryActivate / ContextMenu from the host: the menu opens either way.
  std::function<void()> onActivate;

 private:
  static void onMethodCall(GDBusConnection* connection, const gchar* sender,
                           const gchar* objectPath, const gchar* interfaceName,
                           const gchar* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* objectPath, const gchar* interfaceName,
                                 const gchar* propertyName, GError** error, gpointer self);
  static void onWatcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                gpointer self);
  static void onNameAcquired(GDBusConnection* connection, const gchar* name, gpointer self);

  [[nodiscard]] GVariant* property(const std::string& name) const;
  void emit(const char* signal, GVariant* parameters = nullptr);
  void registerWithWatcher();

  GDBusConnection* connection_;
  Properties properties_;
  std::string busName_;
  Icon icon_;
  std::string toolTip_;
  unsigned registrationId_ = 0;
  unsigned ownerId_ = 0;
  unsigned watcherWatch_ = 0;
  bool nameOwned_ = false;
  bool watcherPresent_ = false;
  int registrations_ = 0;
  GObjectRef<GCancellable> cancellable_;
};

}  // namespace hushwick::linux_platform
