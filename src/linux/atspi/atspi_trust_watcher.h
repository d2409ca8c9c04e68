#pragma once

#include <dbus/dbus.h>
#include <glib.h>

#include <atomic>
#include <functional>
#include <string>

#include "linux/atspi/atspi_glue.h"
#include "linux/system/freeable_ptr.h"
#include "linux/system/glib_glue.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// The session's accessibility switch (org.a11y.Status IsEnabled on the bus launcher), followed
// rather than asked: read once when the launcher (org.a11y.Bus) is there, then kept from its
// PropertiesChanged signals, and taken as off while the launcher is gone. Nothing here ever
// waits on the bus: the watcher has a libdbus connection of its own, driven by the main context
// of the thread that made it, and every read, the switch-on and even the connection's own
// start-up are asynchronous.
//
// Logged once per change ("accessibility" category): the switch found off, the launcher or the
// session bus missing, and "Accessibility is on" when it comes on after one of those.
//
// isEnabled may be called from any thread (the Teams worker reads it before every operation);
// everything else runs on the making thread.
class AtspiTrustWatcher {
 public:
  // Follows the switch on the bus at `busAddress`: the process's session bus by default.
  explicit AtspiTrustWatcher(LogSink& logSink, const std::string& busAddress = sessionBusAddress());
  AtspiTrustWatcher(const AtspiTrustWatcher&) = delete;
  AtspiTrustWatcher& operator=(const AtspiTrustWatcher&) = delete;
  ~AtspiTrustWatcher();

  // DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in XDG_RUNTIME_DIR; empty when neither.
  static std::string sessionBusAddress();

  // The switch as last heard; off until the first answer.
  [[nodiscard]] bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  // Asks the launcher to switch it on; the new value arrives with its signal.
  void enable();
  // Called on the making thread whenever the value heard changes.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  // What was last heard of the switch; each change is logged once.
  enum class Heard { nothing, noBus, noLauncher, unanswered, off, on };

  static void cancelCall(DBusPendingCall* pending) {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
  // A call whose answer is still awaited; dropping it means the answer is never delivered.
  using AwaitedCall = FreeablePtr<DBusPendingCall, cancelCall>;
  using MainContextPtr = FreeablePtr<GMainContext, g_main_context_unref>;

  static DBusHandlerResult onMessage(DBusConnection* connection, DBusMessage* message, void* self);
  static void onOwner(DBusPendingCall* pending, void* self);
  static void onRead(DBusPendingCall* pending, void* self);
  static void onDispatchStatus(DBusConnection* connection, DBusDispatchStatus status, void* self);
  static gboolean onDispatch(gpointer self);

  void connect(const std::string& busAddress);
  AwaitedCall send(DBusMessagePtr call, DBusPendingCallNotifyFunction notify);
  void appeared(std::string owner);
  void read();
  void sendEnable();
  void store(Heard heard, const std::string& reason = {});
  // Asks the bus who owns the launcher's name.
  void askOwner();

  Logger log_;
  // Declared in this order so that they go in reverse: the calls awaited are cancelled first,
  // then the dispatch source, then the connection; the context outlives them all.
  MainContextPtr context_;
  PrivateDBusConnectionPtr connection_;
  GlibSource dispatch_;
  AwaitedCall ownerQuery_;
  AwaitedCall read_;
  // The launcher's unique name while it has one.
  std::string owner_;
  bool enableWanted_ = false;
  // Owner questions that got no answer (the bus busy, or this program still starting up).
  int ownerAsksUnanswered_ = 0;
  Heard heard_ = Heard::nothing;
  std::atomic<bool> enabled_{false};
  std::function<void()> listener_;
};

}  // namespace hushwick::linux_platform
