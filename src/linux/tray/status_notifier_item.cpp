// SPDX-License-Identifier: MIT
#include "linux/tray/status_notifier_item.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

namespace hushwick::linux_platform {

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* pixmapsVariant(const std::vector<StatusNotifierItem::Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(),
                                                sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, Properties properties,
                                       LogSink& logSink)
    : connection_(connection),
      properties_(std::move(properties)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      log_(logSink, kBundleIdentifier, "tray") {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  // The object is exported before the name is owned, so a host never finds the name without it.
  registrationId_ = g_dbus_connection_register_object(
      connection_, kObjectPath, g_dbus_node_info_lookup_interface(node, kInterface), &vtable, this,
      nullptr, nullptr);
  ownerId_ =
      g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   onNameAcquired, nullptr, this, nullptr);
  // Watchers keep no registrations across restarts: register again whenever one appears.
  watcherWatch_ =
      g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     onWatcherAppeared, onWatcherVanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Registration calls under way end with calls_, their completions dropped unrun.
  if (watcherWatch_ != 0) g_bus_unwatch_name(watcherWatch_);
  if (ownerId_ != 0) g_bus_unown_name(ownerId_);
  if (registrationId_ != 0) g_dbus_connection_unregister_object(connection_, registrationId_);
}

void StatusNotifierItem::setIcon(Icon icon) {
  if (icon == icon_) return;
  icon_ = std::move(icon);
  emit("NewIcon");
}

void StatusNotifierItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return;
  toolTip_ = text;
  emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kInterface, signal, parameters,
                                nullptr);
}

GVariant* StatusNotifierItem::property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string(properties_.category.c_str());
  if (name == "Id") return g_variant_new_string(properties_.id.c_str());
  if (name == "Title") return g_variant_new_string(properties_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string(icon_.themePath.c_str());
  if (name == "IconName") return g_variant_new_string(icon_.name.c_str());
  if (name == "IconPixmap") return pixmapsVariant(icon_.pixmaps);
  // Hosts read the description with the icon (GNOME's extension on every NewIcon, and its
  // attention twin on NewAttentionIcon): without the properties, its reading of the whole icon
  // fails. The item never asks for attention, so both say what the icon shows.
  if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc") {
    return g_variant_new_string(icon_.accessibleDescription.c_str());
  }
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmapsVariant({});
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmapsVariant({}), properties_.title.c_str(),
                         toolTip_.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "Menu") return g_variant_new_object_path(properties_.menuPath.c_str());
  return nullptr;
}

GVariant* StatusNotifierItem::onGetProperty(GDBusConnection* /*connection*/,
                                            const gchar* /*sender*/, const gchar* /*objectPath*/,
                                            const gchar* /*interfaceName*/,
                                            const gchar* propertyName, GError** error,
                                            gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->property(propertyName);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", propertyName);
  }
  return value;
}

void StatusNotifierItem::onMethodCall(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                      const gchar* /*objectPath*/, const gchar* /*interfaceName*/,
                                      const gchar* methodName, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string method = methodName;
  if (method == "Activate") {
    // The item is a menu and nothing else. Some hosts (LXQt) call Activate on a left click
    // whatever ItemIsMenu says and show nothing themselves, so the item opens its menu; others
    // (Plasma) open the menu when the item says it has no action, as for items made with the
    // application-indicator library.
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (item->onActivate && item->onActivate(x, y)) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod",
                                               "The item has no action besides its menu");
    return;
  }
  // SecondaryActivate (a middle click), ContextMenu (the host shows the Menu property itself)
  // and Scroll: nothing to do.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void StatusNotifierItem::onNameAcquired(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                        gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->nameOwned_ = true;
  if (item->watcherPresent_) item->registerWithWatcher();
}

void StatusNotifierItem::onWatcherAppeared(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                           const gchar* owner, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // A new watcher: whatever was being retried with the previous one is moot.
  ++item->generation_;
  item->retry_.reset();
  item->retryMilliseconds_ = kFirstRetryMilliseconds;
  item->refusalLogged_ = false;
  item->watcherPresent_ = true;
  item->watcherOwner_ = owner != nullptr ? owner : "";
  item->setRegistered(false);
  if (item->nameOwned_) item->registerWithWatcher();
}

void StatusNotifierItem::onWatcherVanished(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                           gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  ++item->generation_;
  item->retry_.reset();
  const bool wasPresent = item->watcherPresent_;
  item->watcherPresent_ = false;
  item->watcherOwner_.clear();
  if (wasPresent && item->registered_) item->log_.info("The tray went away");
  item->setRegistered(false);
}

void StatusNotifierItem::registerWithWatcher() {
  ++registrations_;
  // The item goes by its object path, which watchers pair with the caller's unique name, as
  // they do for items made with the application-indicator library. Given the well-known name,
  // GNOME's extension also watches that name on its own; when its watch reports the name after
  // it has read the item, it forgets the item's Id and Menu, cannot read them back, and drops
  // the item: the icon vanished about a second after it first appeared, in some starts and not
  // others, and its leaving logged a JS error each time.
  calls_.call(connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
              g_variant_new("(s)", kObjectPath), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
              [this, generation = generation_](const GVariantPtr& /*reply*/, const GError* error) {
                registrationAnswered(generation, error);
              });
}

void StatusNotifierItem::registrationAnswered(unsigned generation, const GError* error) {
  if (generation != generation_ || !watcherPresent_) return;
  if (error == nullptr) {
    refusalLogged_ = false;
    retryMilliseconds_ = kFirstRetryMilliseconds;
    log_.info("Tray icon registered with %{public}s", watcherOwner_);
    setRegistered(true);
    return;
  }
  if (!refusalLogged_) {
    refusalLogged_ = true;
    log_.info("Tray icon not registered with %{public}s (%{public}s); retrying", watcherOwner_,
              std::string(error->message != nullptr ? error->message : "no reason given"));
  }
  retry_ = GlibSource::timeout(
      static_cast<guint>(retryMilliseconds_),
      [](gpointer self) -> gboolean {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // The source is destroyed with its owner; drop it before asking again.
        item->retry_.reset();
        if (item->watcherPresent_ && item->nameOwned_) item->registerWithWatcher();
        return G_SOURCE_REMOVE;
      },
      this, g_main_context_get_thread_default());
  retryMilliseconds_ = std::min(retryMilliseconds_ * 2, kMaxRetryMilliseconds);
}

void StatusNotifierItem::setRegistered(bool registered) {
  if (registered == registered_) return;
  registered_ = registered;
  if (onRegisteredChanged) onRegisteredChanged();
}

}  // namespace hushwick::linux_platform
