#include "linux/atspi_trust_watcher.h"

#include <cstring>
#include <utility>

#include "linux/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

constexpr const char* kPropertiesInterfaceName = "org.freedesktop.DBus.Properties";
// The launcher is a local service that answers at once.
constexpr int kLauncherTimeoutMilliseconds = 1000;

bool cancelled(const GErrorSlot& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

AtspiTrustWatcher::AtspiTrustWatcher()
    : cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &AtspiTrustWatcher::onBus, this);
}

AtspiTrustWatcher::~AtspiTrustWatcher() {
  g_cancellable_cancel(cancellable_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
}

void AtspiTrustWatcher::onBus(GObject* /*source*/, GAsyncResult* result, gpointer self) {
  GErrorSlot error;
  auto connection = GObjectRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Cancelled: the watcher is gone. No session bus: the switch stays off, as untrusted.
  if (cancelled(error) || !connection) return;
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  watcher->connection_ = std::move(connection);
  // Subscribed before the first read, so that no change between the two is missed.
  watcher->subscription_ = g_dbus_connection_signal_subscribe(
      watcher->connection_.get(), kStatusBusName, kPropertiesInterfaceName, "PropertiesChanged",
      kStatusObjectPath, kStatusInterface, G_DBUS_SIGNAL_FLAGS_NONE,
      &AtspiTrustWatcher::onPropertiesChanged, watcher, nullptr);
  // Not started on our account: a session without the launcher has no accessibility.
  watcher->watch_ = g_bus_watch_name_on_connection(
      watcher->connection_.get(), kStatusBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      &AtspiTrustWatcher::onAppeared, &AtspiTrustWatcher::onVanished, watcher, nullptr);
}

void AtspiTrustWatcher::onAppeared(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                   const gchar* /*owner*/, gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  watcher->launcherPresent_ = true;
  watcher->read();
  if (watcher->enableWanted_) watcher->sendEnable();
}

void AtspiTrustWatcher::onVanished(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                   gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  watcher->launcherPresent_ = false;
  watcher->store(false);
}

void AtspiTrustWatcher::onPropertiesChanged(GDBusConnection* /*connection*/,
                                            const gchar* /*sender*/, const gchar* /*path*/,
                                            const gchar* /*interface*/, const gchar* /*signal*/,
                                            GVariant* parameters, gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariantPtr changed(g_variant_get_child_value(parameters, 1));
  gboolean value = FALSE;
  if (g_variant_lookup(changed.get(), kIsEnabled, "b", &value) != 0) {
    watcher->store(value != 0);
    return;
  }
  GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
  GVariantIter names;
  g_variant_iter_init(&names, invalidated.get());
  const gchar* name = nullptr;
  while (g_variant_iter_next(&names, "&s", &name) != 0) {
    // Announced without its value: asked once.
    if (std::strcmp(name, kIsEnabled) == 0) {
      watcher->read();
      return;
    }
  }
}

void AtspiTrustWatcher::read() {
  g_dbus_connection_call(connection_.get(), kStatusBusName, kStatusObjectPath,
                         kPropertiesInterfaceName, "Get",
                         g_variant_new("(ss)", kStatusInterface, kIsEnabled), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kLauncherTimeoutMilliseconds,
                         cancellable_.get(), &AtspiTrustWatcher::onRead, this);
}

void AtspiTrustWatcher::onRead(GObject* source, GAsyncResult* result, gpointer self) {
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (cancelled(error)) return;
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  // A launcher that does not answer counts as no accessibility.
  if (!reply) {
    watcher->store(false);
    return;
  }
  GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr value(g_variant_get_variant(boxed.get()));
  watcher->store(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value.get()) != 0);
}

void AtspiTrustWatcher::enable() {
  // Before the bus or the launcher is there, the wish waits for it.
  enableWanted_ = true;
  if (connection_ && launcherPresent_) sendEnable();
}

void AtspiTrustWatcher::sendEnable() {
  enableWanted_ = false;
  // No answer is awaited: the launcher announces the new value.
  g_dbus_connection_call(
      connection_.get(), kStatusBusName, kStatusObjectPath, kPropertiesInterfaceName, "Set",
      g_variant_new("(ssv)", kStatusInterface, kIsEnabled, g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLauncherTimeoutMilliseconds, nullptr, nullptr, nullptr);
}

void AtspiTrustWatcher::store(bool enabled) {
  if (enabled_.exchange(enabled, std::memory_order_acq_rel) == enabled) return;
  if (listener_) listener_();
}

}  // namespace hushwick::linux_platform
