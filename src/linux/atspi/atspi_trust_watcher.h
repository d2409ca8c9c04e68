// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>

#include "linux/system/gio_calls.h"
#include "linux/system/glib_glue.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// The session's accessibility switch (org.a11y.Status IsEnabled on the bus launcher), followed
// rather than asked: read once when the launcher (org.a11y.Bus) is there, then kept from its
// PropertiesChanged signals, and taken as off while the launcher is gone. Nothing here ever
// waits on the bus: the watcher follows the launcher's name and signals over the session
// connection it is given (GDBus reads it on its own thread and delivers to the making thread's
// main context), and the read and the switch-on are asynchronous.
//
// Logged once per change ("accessibility" category): the switch found off, the launcher or the
// session bus missing, and "Accessibility is on" when it comes on after one of those.
//
// isEnabled may be called from any thread (the Teams worker reads it before every operation);
// everything else runs on the making thread.
class AtspiTrustWatcher {
 public:
  // Follows the switch on `bus`, the session bus; without one, the switch stays off.
  AtspiTrustWatcher(LogSink& logSink, GDBusConnection* bus);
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
  // What was last heard of the switch; each change is logged once.
  enum class Heard { nothing, noBus, noLauncher, unanswered, off, on };

  static void onAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                         gpointer self);
  static void onVanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void onSwitchChanged(GDBusConnection* bus, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* member, GVariant* parameters,
                              gpointer self);

  void appeared(std::string owner);
  void read();
  void sendEnable();
  void store(Heard heard, const std::string& reason = {});

  Logger log_;
  GObjectRef<GDBusConnection> bus_;
  guint nameWatch_ = 0;
  guint switchSignal_ = 0;
  // The launcher's unique name while it has one.
  std::string owner_;
  bool enableWanted_ = false;
  // Numbers the reads: only the latest one's answer counts.
  unsigned reads_ = 0;
  Heard heard_ = Heard::nothing;
  std::atomic<bool> enabled_{false};
  std::function<void()> listener_;
  // Last: the read under way is cancelled first, its answer dropped unread.
  GioCalls calls_;
};

}  // namespace hushwick::linux_platform
