// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linux/system/gio_calls.h"
#include "linux/system/glib_glue.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// A tray icon on the session bus, as the StatusNotifierItem protocol has it: the item object
// with its properties and signals, its bus name, and its registration with whichever
// StatusNotifierWatcher the desktop runs. A watcher keeps no registrations across restarts, and
// one that has just taken its name may refuse for a moment (it has not exported its object
// yet), so the item registers again whenever a watcher takes the name and retries a refused
// registration with a short back-off until it is accepted or the watcher goes. Main thread only.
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

  // The icon by name from a theme folder (which hosts that follow the panel's colours recolour)
  // and as pixmaps, for hosts that read only those. Hosts that find both mostly show the
  // pixmaps, so a picture meant to take the panel's colour is published by name alone.
  struct Icon {
    std::string themePath;
    std::string name;
    std::vector<Pixmap> pixmaps;
    // What the picture shows, in words, for screen readers (IconAccessibleDesc).
    std::string accessibleDescription;
    friend bool operator==(const Icon&, const Icon&) = default;
  };

  struct Properties {
    std::string id;
    std::string title;
    std::string category;
    std::string menuPath;  // the dbusmenu object, "/" for none
  };

  // The longest wait between two registration attempts with a watcher that refuses.
  static constexpr int kMaxRetryMilliseconds = 2000;
  static constexpr int kFirstRetryMilliseconds = 50;

  StatusNotifierItem(GDBusConnection* connection, Properties properties, LogSink& logSink);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  // Publishes a new icon: the properties first (its description with it), then NewIcon, and
  // nothing when it is unchanged.
  void setIcon(Icon icon);
  // The tool tip's text (its title is the item's title); NewToolTip only when it changed.
  void setToolTip(const std::string& text);

  [[nodiscard]] const std::string& busName() const { return busName_; }
  // How many times the item has asked a watcher to register it (for tests and diagnostics).
  [[nodiscard]] int registrations() const { return registrations_; }
  // Whether the current watcher has accepted the item.
  [[nodiscard]] bool registered() const { return registered_; }
  // Whether some program owns the watcher name.
  [[nodiscard]] bool watcherPresent() const { return watcherPresent_; }
  // Runs whenever registered() changes.
  std::function<void()> onRegisteredChanged;
  // A left click on a host that leaves it to the item (Activate), at a screen position: true
  // when the item showed its menu itself. Without it, or when it answers false, the host is
  // told that the item has no such action, and hosts that can (Plasma) open the menu instead.
  std::function<bool(int x, int y)> onActivate;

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
  static void onWatcherVanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void onNameAcquired(GDBusConnection* connection, const gchar* name, gpointer self);

  [[nodiscard]] GVariant* property(const std::string& name) const;
  void emit(const char* signal, GVariant* parameters = nullptr);
  void registerWithWatcher();
  void registrationAnswered(unsigned generation, const GError* error);
  void setRegistered(bool registered);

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
  bool registered_ = false;
  std::string watcherOwner_;
  // Counts watchers seen, so that an answer from one that has gone since is ignored.
  unsigned generation_ = 0;
  int retryMilliseconds_ = kFirstRetryMilliseconds;
  // Only the first refusal of a watcher is logged, and its acceptance once.
  bool refusalLogged_ = false;
  int registrations_ = 0;
  Logger log_;
  GlibSource retry_;
  // Last: the registration under way is cancelled first, its completion dropped unrun.
  GioCalls calls_;
};

}  // namespace hushwick::linux_platform
