#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>

#include "linux/glib_glue.h"

namespace hushwick::linux_platform {

// The session's accessibility switch (org.a11y.Status IsEnabled on the bus launcher), followed
// rather than asked: read once when the launcher is there, then kept from its PropertiesChanged
// signals, and taken as off while the launcher (org.a11y.Bus) is gone. Nothing here ever waits
// on the bus: the reads and the switch-on are asynchronous, their answers delivered by the main
// context of the thread that made the watcher.
//
// isEnabled may be called from any thread (the Teams worker reads it before every operation);
// everything else runs on the making thread.
class AtspiTrustWatcher {
 public:
  AtspiTrustWatcher();
  AtspiTrustWatcher(const AtspiTrustWatcher&) = delete;
  AtspiTrustWatcher& operator=(const AtspiTrustWatcher&) = delete;
  ~AtspiTrustWatcher();

  // The switch as last heard; off until the first answer.
  [[nodiscard]] bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  // Asks the launcher to switch it on; the new value arrives with its signal.
  void enable();
  // Called on the making thread whenever the value heard changes.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer self);
  static void onAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                         gpointer self);
  static void onVanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void onPropertiesChanged(GDBusConnection* connection, const gchar* sender,
                                  const gchar* path, const gchar* interface, const gchar* signal,
                                  GVariant* parameters, gpointer self);
  static void onRead(GObject* source, GAsyncResult* result, gpointer self);

  void read();
  void sendEnable();
  void store(bool enabled);

  // Cancelled first when the watcher goes: answers still under way then never reach it.
  GObjectRef<GCancellable> cancellable_;
  GObjectRef<GDBusConnection> connection_;
  guint subscription_ = 0;
  guint watch_ = 0;
  bool launcherPresent_ = false;
  bool enableWanted_ = false;
  std::atomic<bool> enabled_{false};
  std::function<void()> listener_;
};

}  // namespace hushwick::linux_platform
