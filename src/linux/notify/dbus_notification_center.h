// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/system/gio_calls.h"
#include "linux/system/glib_glue.h"
#include "platform/lifetime.h"
#include "platform/logger.h"
#include "platform/notification_center.h"

namespace hushwick::linux_platform {

// User notifications through the desktop's notification server, `org.freedesktop.Notifications`
// on the session bus.
//
// The server has no permission of its own to grant: a request for permission asks the server
// for its capabilities, and permission counts as granted exactly when a server answers. Each
// request becomes one Notify call that never replaces an earlier notification. The request's
// identifier is not sent anywhere: the server numbers notifications itself, and nothing asks
// for a notification again once it is shown.
//
// Main thread only. Every call is asynchronous with a bounded timeout; completions run later on
// the GLib main context of the thread that made the call, each exactly once, unless the centre
// is destroyed first: then calls still under way are cancelled and their completions never run.
// The session bus connection is made on first use; calls made while it is being made wait for
// it, and all of them fail with its error text when it cannot be made.
//
// A call that finds no server (none runs and none can be started) is logged once, with what it
// costs; the centre then watches for one and logs its arrival, or the next call that is
// answered, once.
class DbusNotificationCenter final : public NotificationCenter {
 public:
  static constexpr const char* kBusName = "org.freedesktop.Notifications";
  static constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  static constexpr const char* kApplicationName = "Hushwick";
  // The installed application icon's name in the icon theme, and the desktop entry's name.
  static constexpr const char* kApplicationIcon = "io.hushwick.Hushwick";
  static constexpr const char* kDesktopEntry = "io.hushwick.Hushwick";
  // The sound theme's event for a newly arrived message: what a server that plays sounds plays
  // for a notification that asks for the default sound.
  static constexpr const char* kDefaultSoundName = "message-new-instant";
  // Long enough for the bus to start a notification server on demand, short enough that a
  // wedged server does not keep a completion waiting forever.
  static constexpr int kCallTimeoutMilliseconds = 10000;

  // Logs to `logSink`, which must outlive the centre.
  explicit DbusNotificationCenter(LogSink& logSink);
  ~DbusNotificationCenter() override;
  DbusNotificationCenter(const DbusNotificationCenter&) = delete;
  DbusNotificationCenter& operator=(const DbusNotificationCenter&) = delete;

  // `options` is not passed on: servers show alerts with or without sound alike.
  void requestAuthorization(std::uint32_t options, AuthorizationCompletion completion) override;
  void add(NotificationRequest request, AddCompletion completion) override;

 private:
  // The reply, or the error text when the call failed.
  using ReplyHandler = std::function<void(GVariant* reply, std::optional<std::string> error)>;

  struct PendingCall {
    std::string method;
    GVariantPtr parameters;
    const GVariantType* replyType;
    ReplyHandler done;
  };

  void call(PendingCall pending);
  void send(PendingCall pending);
  void connect();
  void onBusReady(GObjectRef<GDBusConnection> connection, const std::optional<std::string>& error);

  void serverMissing();
  void serverPresent();

  static void onServerAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                               gpointer data);

  Logger log_;
  GObjectRef<GDBusConnection> connection_;
  bool connecting_ = false;
  // Calls made before the connection is there, in the order they were made.
  std::vector<PendingCall> waiting_;
  // Set once a call found no server, until one answers; meanwhile its name is watched.
  bool serverMissing_ = false;
  guint serverWatch_ = 0;
  LifetimeToken lifetime_;
  // Last: the calls under way are cancelled first, their completions dropped unrun.
  GioCalls calls_;
};

}  // namespace hushwick::linux_platform
