// SPDX-License-Identifier: MIT
#include "linux/notify/dbus_notification_center.h"

#include <memory>
#include <string_view>
#include <utility>

namespace hushwick::linux_platform {

namespace {

constexpr const char* kLogCategory = "notify";

// "org.freedesktop.DBus.Error.ServiceUnknown: The name … was not provided by any .service files"
// for an error the bus or the server sent, GLib's own message otherwise.
std::string describeError(const GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error) != 0) {
    const GCharPtr name(g_dbus_error_get_remote_error(error));
    GError* copy = g_error_copy(error);
    const GErrorPtr owned(copy);
    g_dbus_error_strip_remote_error(copy);
    return std::string(name ? name.get() : "") + ": " + (copy->message ? copy->message : "");
  }
  return error->message != nullptr ? error->message : "unknown error";
}

// GVariant strings must be UTF-8; anything else is shown with replacement characters rather
// than refused.
std::string validUtf8(const std::string& text) {
  const GCharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  return valid ? valid.get() : "";
}

GVariant* notifyParameters(const NotificationContent& content) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  if (content.sound == NotificationSound::platformDefault) {
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string(DbusNotificationCenter::kDefaultSoundName));
  } else {
    // Some servers play a sound of their own for every notification unless told not to.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  // Servers find the program's name and icon (and group its notifications) by its desktop
  // entry.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(DbusNotificationCenter::kDesktopEntry));
  const std::string summary = validUtf8(content.title);
  const std::string body = validUtf8(content.body);
  // replaces_id 0: always a new notification. Expiry -1: the server's own default.
  return g_variant_new("(susssasa{sv}i)", DbusNotificationCenter::kApplicationName, 0U,
                       DbusNotificationCenter::kApplicationIcon, summary.c_str(), body.c_str(),
                       nullptr, &hints, -1);
}

// The bus's answers when no server owns the name and none can be started for it.
bool meansNoServer(const GError* error) {
  if (error == nullptr || g_dbus_error_is_remote_error(error) == 0) return false;
  const GCharPtr name(g_dbus_error_get_remote_error(error));
  const std::string_view text = name ? name.get() : "";
  return text == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         text == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         text.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

// What the server watch carries: it reaches the centre only while the watch says it lives.
struct BusData {
  std::weak_ptr<const void> alive;
  DbusNotificationCenter* center;
};

}  // namespace

DbusNotificationCenter::DbusNotificationCenter(LogSink& logSink)
    : log_(logSink, kBundleIdentifier, kLogCategory) {}

DbusNotificationCenter::~DbusNotificationCenter() {
  // Calls under way end with calls_, their completions dropped unrun.
  if (serverWatch_ != 0) g_bus_unwatch_name(serverWatch_);
}

void DbusNotificationCenter::requestAuthorization(std::uint32_t /*options*/,
                                                  AuthorizationCompletion completion) {
  call(
      {"GetCapabilities", adoptVariant(g_variant_new("()")), G_VARIANT_TYPE("(as)"),
       [completion = std::move(completion)](GVariant* /*reply*/, std::optional<std::string> error) {
         const bool granted = !error.has_value();
         completion(granted, std::move(error));
       }});
}

void DbusNotificationCenter::add(NotificationRequest request, AddCompletion completion) {
  call(
      {"Notify", adoptVariant(notifyParameters(request.content)), G_VARIANT_TYPE("(u)"),
       [completion = std::move(completion)](GVariant* /*reply*/, std::optional<std::string> error) {
         completion(std::move(error));
       }});
}

void DbusNotificationCenter::call(PendingCall pending) {
  // A connection the bus has closed never opens again: start over with a new one.
  if (connection_ && g_dbus_connection_is_closed(connection_.get()) != 0) connection_.reset();
  if (connection_) {
    send(std::move(pending));
    return;
  }
  waiting_.push_back(std::move(pending));
  connect();
}

void DbusNotificationCenter::connect() {
  if (connecting_) return;
  connecting_ = true;
  const auto completion = calls_.then([this](GObject* /*source*/, GAsyncResult* result) {
    GErrorSlot error;
    auto connection = GObjectRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    std::optional<std::string> failure;
    if (!connection) failure = describeError(error.get());
    onBusReady(std::move(connection), failure);
  });
  g_bus_get(G_BUS_TYPE_SESSION, completion.cancellable, completion.callback, completion.data);
}

void DbusNotificationCenter::onBusReady(GObjectRef<GDBusConnection> connection,
                                        const std::optional<std::string>& error) {
  connecting_ = false;
  connection_ = std::move(connection);
  auto waiting = std::exchange(waiting_, {});
  for (auto& pending : waiting) {
    if (connection_) {
      send(std::move(pending));
    } else {
      // Each completion still runs from the main loop, never inside the caller's own call.
      pending.done(nullptr, error);
    }
  }
}

void DbusNotificationCenter::send(PendingCall pending) {
  // The message takes its own reference to the parameters; ours goes when `pending` does.
  calls_.call(connection_.get(), kBusName, kObjectPath, kInterface, pending.method.c_str(),
              pending.parameters.get(), pending.replyType, G_DBUS_CALL_FLAGS_NONE,
              kCallTimeoutMilliseconds,
              [this, done = std::move(pending.done)](GVariantPtr reply, const GError* error) {
                if (reply) {
                  serverPresent();
                  done(reply.get(), std::nullopt);
                } else {
                  if (meansNoServer(error)) serverMissing();
                  done(nullptr, describeError(error));
                }
              });
}

void DbusNotificationCenter::serverMissing() {
  if (serverMissing_) return;
  serverMissing_ = true;
  log_.info("No notification server: low-battery warnings cannot be shown");
  // Told when a server takes the name. The watch is the centre's own: removed when a server is
  // there or the centre goes, and its data watches the centre as a call's does.
  if (connection_ && serverWatch_ == 0) {
    serverWatch_ = g_bus_watch_name_on_connection(
        connection_.get(), kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &DbusNotificationCenter::onServerAppeared, nullptr, new BusData{lifetime_.watch(), this},
        [](gpointer data) { delete static_cast<BusData*>(data); });
  }
}

void DbusNotificationCenter::serverPresent() {
  if (!serverMissing_) return;
  serverMissing_ = false;
  log_.info("Notification server connected");
  if (serverWatch_ != 0) g_bus_unwatch_name(std::exchange(serverWatch_, 0));
}

void DbusNotificationCenter::onServerAppeared(GDBusConnection* /*connection*/,
                                              const gchar* /*name*/, const gchar* /*owner*/,
                                              gpointer data) {
  const auto* watch = static_cast<BusData*>(data);
  if (watch->alive.expired()) return;
  watch->center->serverPresent();
}

}  // namespace hushwick::linux_platform
