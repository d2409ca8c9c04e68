// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_trust_watcher.h"

#include <utility>

#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

constexpr const char* kLogCategory = "accessibility";
// The launcher is a local service that answers at once.
constexpr int kLauncherTimeoutMilliseconds = 1000;

}  // namespace

AtspiTrustWatcher::AtspiTrustWatcher(LogSink& logSink, GDBusConnection* bus)
    : log_(logSink, kBundleIdentifier, kLogCategory), bus_(GObjectRef<GDBusConnection>::ref(bus)) {
  if (!bus_ || g_dbus_connection_is_closed(bus_.get()) != 0) {
    store(Heard::noBus, "no connection");
    return;
  }
  // Subscribed before the owner is asked, so that no change between the two is missed; the
  // launcher is not started on our account: a session without it has no accessibility.
  switchSignal_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kStatusBusName, kPropertiesInterface, "PropertiesChanged", kStatusObjectPath,
      kStatusInterface, G_DBUS_SIGNAL_FLAGS_NONE, &AtspiTrustWatcher::onSwitchChanged, this,
      nullptr);
  nameWatch_ = g_bus_watch_name_on_connection(
      bus_.get(), kStatusBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, &AtspiTrustWatcher::onAppeared,
      &AtspiTrustWatcher::onVanished, this, nullptr);
}

AtspiTrustWatcher::~AtspiTrustWatcher() {
  // Neither calls anything of ours once removed, even what is already queued.
  if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
  if (switchSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), switchSignal_);
}

void AtspiTrustWatcher::onAppeared(GDBusConnection* /*bus*/, const gchar* /*name*/,
                                   const gchar* owner, gpointer self) {
  static_cast<AtspiTrustWatcher*>(self)->appeared(owner);
}

void AtspiTrustWatcher::onVanished(GDBusConnection* bus, const gchar* /*name*/, gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  watcher->owner_.clear();
  // An answer still awaited belongs to the launcher that went.
  ++watcher->reads_;
  // The watch says so too when the connection closes: that is the bus missing.
  if (g_dbus_connection_is_closed(bus) != 0) {
    watcher->store(Heard::noBus, "the bus closed the connection");
  } else {
    watcher->store(Heard::noLauncher);
  }
}

void AtspiTrustWatcher::onSwitchChanged(GDBusConnection* /*bus*/, const gchar* sender,
                                        const gchar* /*path*/, const gchar* /*interface*/,
                                        const gchar* /*member*/, GVariant* parameters,
                                        gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  // Only the launcher speaks for the switch.
  if (watcher->owner_.empty() || watcher->owner_ != sender ||
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")) == 0) {
    return;
  }
  const GVariantPtr changed(g_variant_get_child_value(parameters, 1));
  if (const GVariantPtr value(
          g_variant_lookup_value(changed.get(), kIsEnabled, G_VARIANT_TYPE_BOOLEAN));
      value) {
    watcher->store(g_variant_get_boolean(value.get()) != 0 ? Heard::on : Heard::off);
    return;
  }
  const GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
  const FreeablePtr<const gchar*, g_free> names(g_variant_get_strv(invalidated.get(), nullptr));
  for (const gchar* const* name = names.get(); *name != nullptr; ++name) {
    // Announced without its value: asked once.
    if (g_strcmp0(*name, kIsEnabled) == 0) {
      watcher->read();
      return;
    }
  }
}

void AtspiTrustWatcher::appeared(std::string owner) {
  owner_ = std::move(owner);
  read();
  if (enableWanted_) sendEnable();
}

void AtspiTrustWatcher::read() {
  // A question still awaited is superseded: only the newest answer counts.
  const unsigned number = ++reads_;
  calls_.call(bus_.get(), kStatusBusName, kStatusObjectPath, kPropertiesInterface, "Get",
              g_variant_new("(ss)", kStatusInterface, kIsEnabled), G_VARIANT_TYPE("(v)"),
              G_DBUS_CALL_FLAGS_NO_AUTO_START, kLauncherTimeoutMilliseconds,
              [this, number](const GVariantPtr& reply, const GError* error) {
                if (number != reads_) return;
                // A launcher that does not answer counts as no accessibility.
                GVariantPtr value;
                if (reply) {
                  const GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
                  value.reset(g_variant_get_variant(boxed.get()));
                }
                if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) != 0) {
                  store(g_variant_get_boolean(value.get()) != 0 ? Heard::on : Heard::off);
                  return;
                }
                std::string reason = "an answer that is not a boolean";
                if (error != nullptr && g_dbus_error_is_remote_error(error) != 0) {
                  const GCharPtr name(g_dbus_error_get_remote_error(error));
                  reason = name.get();
                } else if (error != nullptr && error->message != nullptr) {
                  reason = error->message;
                }
                store(Heard::unanswered, reason);
              });
}

void AtspiTrustWatcher::enable() {
  // Before the launcher is known to be there, the wish waits for it.
  enableWanted_ = true;
  if (!owner_.empty()) sendEnable();
}

void AtspiTrustWatcher::sendEnable() {
  enableWanted_ = false;
  // No answer is awaited (sent without a callback, the call asks for none): the launcher
  // announces the new value.
  g_dbus_connection_call(
      bus_.get(), kStatusBusName, kStatusObjectPath, kPropertiesInterface, "Set",
      g_variant_new("(ssv)", kStatusInterface, kIsEnabled, g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void AtspiTrustWatcher::store(Heard heard, const std::string& reason) {
  const Heard before = std::exchange(heard_, heard);
  if (heard != before) {
    switch (heard) {
      case Heard::noBus:
        log_.info("No session bus (%{public}s): Teams cannot be reached", reason);
        break;
      case Heard::noLauncher:
        log_.info("No accessibility bus: Teams cannot be reached");
        break;
      case Heard::unanswered:
        log_.info(
            "The accessibility bus launcher does not answer (%{public}s): Teams cannot be "
            "reached",
            reason);
        break;
      case Heard::off:
        log_.info(
            "Accessibility is off: Teams cannot be reached until it is switched on (\"Grant "
            "Accessibility…\")");
        break;
      case Heard::on:
        // Said only after one of the lines above: a desktop with the switch on is the norm.
        if (before != Heard::nothing) log_.info("Accessibility is on");
        break;
      case Heard::nothing:
        break;
    }
  }
  const bool enabled = heard == Heard::on;
  if (enabled_.exchange(enabled, std::memory_order_acq_rel) == enabled) return;
  if (listener_) listener_();
}

}  // namespace hushwick::linux_platform
