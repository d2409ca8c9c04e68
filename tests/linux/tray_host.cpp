// SPDX-License-Identifier: MIT
#include "tray_host.h"

#include <string_view>
#include <utility>

#include "glib_test_support.h"

namespace hushwick::test_support {

using linux_platform::adoptVariant;
using linux_platform::GErrorSlot;
using linux_platform::GObjectRef;
using linux_platform::GVariantPtr;
using linux_platform::testing::runPending;
using linux_platform::testing::runUntil;

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char* kWatcherIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

std::string errorText(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

std::vector<TrayHost::Pixmap> parsePixmaps(GVariant* value) {
  std::vector<TrayHost::Pixmap> pixmaps;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* raw = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &raw)) {
    const GVariantPtr bytes = adoptVariant(raw);
    gsize size = 0;
    const auto* data =
        static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
    pixmaps.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
  }
  return pixmaps;
}

// A value of a{sv} for `key` when it has `type`; null otherwise.
GVariantPtr lookup(GVariant* dictionary, const char* key, const char* type) {
  return adoptVariant(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE(type)));
}

std::string stringIn(GVariant* dictionary, const char* key, std::string fallback = {}) {
  const auto value = lookup(dictionary, key, "s");
  return value ? g_variant_get_string(value.get(), nullptr) : std::move(fallback);
}

TrayHost::Icon parseIcon(GVariant* properties) {
  TrayHost::Icon icon;
  icon.themePath = stringIn(properties, "IconThemePath");
  icon.name = stringIn(properties, "IconName");
  icon.accessibleDescription = stringIn(properties, "IconAccessibleDesc");
  if (const auto pixmaps = lookup(properties, "IconPixmap", "a(iiay)")) {
    icon.pixmaps = parsePixmaps(pixmaps.get());
  }
  return icon;
}

// One node of a dbusmenu layout, `(ia{sv}av)`.
TrayHost::MenuItem parseMenuItem(GVariant* node) {
  TrayHost::MenuItem item;
  GVariant* rawProperties = nullptr;
  GVariant* rawChildren = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &item.id, &rawProperties, &rawChildren);
  const GVariantPtr properties = adoptVariant(rawProperties);
  const GVariantPtr children = adoptVariant(rawChildren);

  item.label = stringIn(properties.get(), "label");
  item.type = stringIn(properties.get(), "type", "standard");
  item.toggleType = stringIn(properties.get(), "toggle-type");
  if (const auto v = lookup(properties.get(), "enabled", "b")) {
    item.enabled = g_variant_get_boolean(v.get()) != 0;
  }
  if (const auto v = lookup(properties.get(), "visible", "b")) {
    item.visible = g_variant_get_boolean(v.get()) != 0;
  }
  if (const auto v = lookup(properties.get(), "toggle-state", "i")) {
    item.toggleState = g_variant_get_int32(v.get());
  }
  if (const auto v = lookup(properties.get(), "shortcut", "aas")) {
    GVariantIter outer;
    g_variant_iter_init(&outer, v.get());
    GVariantIter* inner = nullptr;
    while (g_variant_iter_next(&outer, "as", &inner)) {
      std::vector<std::string> keys;
      const gchar* key = nullptr;
      while (g_variant_iter_next(inner, "&s", &key)) keys.emplace_back(key);
      g_variant_iter_free(inner);
      item.shortcut.push_back(std::move(keys));
    }
  }

  GVariantIter iter;
  g_variant_iter_init(&iter, children.get());
  GVariant* rawChild = nullptr;
  while (g_variant_iter_next(&iter, "v", &rawChild)) {
    const GVariantPtr child = adoptVariant(rawChild);
    if (g_variant_is_of_type(child.get(), G_VARIANT_TYPE("(ia{sv}av)"))) {
      item.children.push_back(parseMenuItem(child.get()));
    }
  }
  return item;
}

// The answer to one method call, shared between the caller that waits for it and the callback,
// which may run after the caller has given up.
struct PendingReply {
  bool done = false;
  GVariantPtr value;
  std::string error;
};

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<PendingReply>> holder(
      static_cast<std::shared_ptr<PendingReply>*>(data));
  GErrorSlot error;
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  auto& reply = **holder;
  reply.done = true;
  if (value == nullptr) {
    reply.error = errorText(error.get());
    return;
  }
  reply.value = adoptVariant(value);
}

}  // namespace

struct TrayHost::State {
  GObjectRef<GDBusConnection> connection;
  GObjectRef<GCancellable> cancellable;
  unsigned objectId = 0;
  unsigned ownerId = 0;
  bool nameOwned = false;
  unsigned watcherSignalId = 0;                   // following a panel's watcher
  std::map<std::string, unsigned> subscriptions;  // by sender

  std::vector<Registration> registrations;
  std::map<std::string, int> signals;
  std::vector<Icon> iconsAtNewIcon;
  std::vector<MenuPropertyChange> menuChanges;
  // Bumped by resetCounts, so that an icon read still under way then is not recorded after it.
  int generation = 0;
  std::string lastError;

  // Where the item registered last is served.
  struct Target {
    std::string service;
    std::string path;
    std::string sender;
  };
  [[nodiscard]] std::optional<Target> target() const {
    if (registrations.empty()) return std::nullopt;
    const auto& r = registrations.back();
    if (!r.service.empty() && r.service.front() == '/')
      return Target{r.sender, r.service, r.sender};
    return Target{r.service, kItemPath, r.sender};
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
  static std::shared_ptr<State>& from(gpointer data) {
    return *static_cast<std::shared_ptr<State>*>(data);
  }
  // A heap copy for a C callback's user data, deleted by `release`.
  static gpointer share(const std::shared_ptr<State>& self) {
    return new std::shared_ptr<State>(self);
  }

  static void onWatcherCall(GDBusConnection* bus, const gchar* sender, const gchar* /*objectPath*/,
                            const gchar* /*interfaceName*/, const gchar* methodName,
                            GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer data) {
    auto& self = from(data);
    const std::string_view method = methodName;
    if (method == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->registrations.push_back({service, sender});
      self->watchSignalsOf(bus, sender, self);
      const std::string announced = service[0] == '/' ? std::string(sender) + service : service;
      g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName,
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", announced.c_str()), nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (method == "RegisterStatusNotifierHost") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No method %s", methodName);
  }

  static GVariant* onWatcherProperty(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                     const gchar* /*objectPath*/, const gchar* /*interfaceName*/,
                                     const gchar* propertyName, GError** error, gpointer data) {
    const auto& self = from(data);
    const std::string_view name = propertyName;
    if (name == "RegisteredStatusNotifierItems") {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      for (const auto& r : self->registrations) {
        g_variant_builder_add(&builder, "s", r.service.c_str());
      }
      return g_variant_builder_end(&builder);
    }
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", propertyName);
    return nullptr;
  }

  // An item as a watcher names it ("bus-name/object-path", or the bus name alone), recorded as
  // the item's own registration would have been: its object path on its unique name, or its
  // well-known name, which hushwick serves at the usual path.
  void recordAnnounced(GDBusConnection* bus, const std::string& announced,
                       const std::shared_ptr<State>& self) {
    const std::size_t slash = announced.find('/');
    const std::string name = announced.substr(0, slash);
    if (name.empty()) return;
    Registration registration;
    if (name.front() == ':') {
      registration = {slash == std::string::npos ? kItemPath : announced.substr(slash), name};
    } else {
      const GVariantPtr owner = adoptVariant(g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      if (!owner) return;
      const gchar* unique = nullptr;
      g_variant_get(owner.get(), "(&s)", &unique);
      registration = {name, unique};
    }
    for (const auto& known : registrations) {
      if (known.service == registration.service && known.sender == registration.sender) return;
    }
    registrations.push_back(registration);
    watchSignalsOf(bus, registration.sender, self);
  }

  static void onItemRegistered(GDBusConnection* bus, const gchar* /*sender*/,
                               const gchar* /*objectPath*/, const gchar* /*interfaceName*/,
                               const gchar* /*signalName*/, GVariant* parameters, gpointer data) {
    auto& self = from(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    const gchar* announced = nullptr;
    g_variant_get(parameters, "(&s)", &announced);
    self->recordAnnounced(bus, announced, self);
  }

  // Counts every signal the item's connection sends from now on: the item's and its menu's.
  void watchSignalsOf(GDBusConnection* bus, const std::string& sender,
                      const std::shared_ptr<State>& self) {
    if (subscriptions.contains(sender)) return;
    subscriptions[sender] = g_dbus_connection_signal_subscribe(
        bus, sender.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
        share(self), release);
  }

  static void onSignal(GDBusConnection* bus, const gchar* /*sender*/, const gchar* /*objectPath*/,
                       const gchar* interfaceName, const gchar* signalName, GVariant* parameters,
                       gpointer data) {
    auto& self = from(data);
    const std::string_view member = signalName;
    ++self->signals[signalName];
    if (member == "ItemsPropertiesUpdated" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a(ia{sv})a(ias))"))) {
      self->recordMenuChanges(parameters);
    }
    if (member == "NewIcon" && std::string_view(interfaceName) == kItemInterface) {
      self->readIconNow(bus, self);
    }
  }

  void recordMenuChanges(GVariant* parameters) {
    GVariantIter* updated = nullptr;
    GVariantIter* removed = nullptr;
    g_variant_get(parameters, "(a(ia{sv})a(ias))", &updated, &removed);
    gint32 id = 0;
    GVariantIter* properties = nullptr;
    while (g_variant_iter_next(updated, "(ia{sv})", &id, &properties)) {
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(properties, "{&sv}", &key, &value)) {
        menuChanges.push_back({id, key, false});
        g_variant_unref(value);
      }
      g_variant_iter_free(properties);
    }
    GVariantIter* names = nullptr;
    while (g_variant_iter_next(removed, "(ias)", &id, &names)) {
      const gchar* key = nullptr;
      while (g_variant_iter_next(names, "&s", &key)) menuChanges.push_back({id, key, true});
      g_variant_iter_free(names);
    }
    g_variant_iter_free(updated);
    g_variant_iter_free(removed);
  }

  // Reads the icon properties at once, as a panel does on NewIcon, and records what they were.
  void readIconNow(GDBusConnection* bus, const std::shared_ptr<State>& self) {
    const auto where = target();
    if (!where) return;
    struct Read {
      std::shared_ptr<State> state;
      int generation;
    };
    g_dbus_connection_call(
        bus, where->service.c_str(), where->path.c_str(), kPropertiesInterface, "GetAll",
        g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Read> read(static_cast<Read*>(data));
          GErrorSlot error;
          const GVariantPtr reply = adoptVariant(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (!reply) {
            if (!cancelled(error.get())) {
              read->state->lastError = "icon read at NewIcon: " + errorText(error.get());
            }
            return;
          }
          if (read->generation != read->state->generation) return;
          const GVariantPtr properties = adoptVariant(g_variant_get_child_value(reply.get(), 0));
          read->state->iconsAtNewIcon.push_back(parseIcon(properties.get()));
        },
        new Read{self, generation});
  }
};

TrayHost::TrayHost() : state_(std::make_shared<State>()) {}

TrayHost::~TrayHost() { stop(); }

std::string TrayHost::connect(const std::string& address) {
  stop();
  auto& s = *state_;
  GErrorSlot error;
  s.connection = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!s.connection) return "cannot connect to " + address + ": " + errorText(error.get());
  // A panel that quits is gone; the test process must not go with it.
  g_dbus_connection_set_exit_on_close(s.connection.get(), FALSE);
  s.cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  s.nameOwned = false;
  return {};
}

std::string TrayHost::follow(const std::string& address, std::chrono::milliseconds limit) {
  if (auto failure = connect(address); !failure.empty()) return failure;
  auto& s = *state_;
  // Subscribed before the items are listed, so that none registering in between is missed.
  s.watcherSignalId = g_dbus_connection_signal_subscribe(
      s.connection.get(), kWatcherName, kWatcherName, "StatusNotifierItemRegistered", kWatcherPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, State::onItemRegistered, State::share(state_),
      State::release);
  // The watcher is another program's: a call that blocks this one does not keep it from
  // answering.
  GErrorSlot error;
  const GVariantPtr reply = adoptVariant(g_dbus_connection_call_sync(
      s.connection.get(), kWatcherName, kWatcherPath, kPropertiesInterface, "Get",
      g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, error.out()));
  if (!reply) {
    std::string why = "the panel's watcher does not answer: " + errorText(error.get());
    stop();
    return why;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const GVariantPtr items = adoptVariant(boxed);
  if (!g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    stop();
    return "the panel's watcher lists its items as something else";
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, items.get());
  const gchar* announced = nullptr;
  while (g_variant_iter_next(&iter, "&s", &announced)) {
    s.recordAnnounced(s.connection.get(), announced, state_);
  }
  return {};
}

std::string TrayHost::start(const std::string& address, std::chrono::milliseconds limit) {
  if (auto failure = connect(address); !failure.empty()) return failure;
  auto& s = *state_;
  GErrorSlot error;

  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      State::onWatcherCall, State::onWatcherProperty, nullptr, {}};
  s.objectId = g_dbus_connection_register_object(
      s.connection.get(), kWatcherPath, g_dbus_node_info_lookup_interface(node, kWatcherName),
      &vtable, State::share(state_), State::release, error.out());
  if (s.objectId == 0) {
    std::string why = std::string("cannot export ") + kWatcherPath + ": " + errorText(error.get());
    stop();
    return why;
  }
  // Queued behind a watcher that is still going away; the name comes once that one is gone.
  s.ownerId = g_bus_own_name_on_connection(
      s.connection.get(), kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { State::from(data)->nameOwned = true; },
      [](GDBusConnection*, const gchar*, gpointer data) { State::from(data)->nameOwned = false; },
      State::share(state_), State::release);
  if (!runUntil([&s] { return s.nameOwned; }, limit)) {
    stop();
    return std::string("the name ") + kWatcherName + " did not become ours in time";
  }
  return {};
}

void TrayHost::stop() {
  auto& s = *state_;
  if (!s.connection) return;
  g_cancellable_cancel(s.cancellable.get());
  for (const auto& [sender, id] : s.subscriptions) {
    g_dbus_connection_signal_unsubscribe(s.connection.get(), id);
  }
  s.subscriptions.clear();
  if (s.watcherSignalId != 0)
    g_dbus_connection_signal_unsubscribe(s.connection.get(), s.watcherSignalId);
  s.watcherSignalId = 0;
  if (s.ownerId != 0) g_bus_unown_name(s.ownerId);
  s.ownerId = 0;
  if (s.objectId != 0) g_dbus_connection_unregister_object(s.connection.get(), s.objectId);
  s.objectId = 0;
  s.nameOwned = false;
  g_dbus_connection_close_sync(s.connection.get(), nullptr, nullptr);
  s.connection.reset();
}

std::vector<TrayHost::Registration> TrayHost::registrations() const {
  return state_->registrations;
}

bool TrayHost::waitForRegistrations(std::size_t count, std::chrono::milliseconds limit) {
  return runUntil([this, count] { return state_->registrations.size() >= count; }, limit);
}

GVariantPtr TrayHost::callItem(const std::string& objectPath, const char* interface,
                               const char* method, GVariant* parameters, const char* replyType,
                               std::chrono::milliseconds limit) {
  auto& s = *state_;
  const auto where = s.target();
  if (!s.connection || !where) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    s.lastError = s.connection ? "no item has registered" : "the host is not running";
    return nullptr;
  }
  const std::string& path = objectPath.empty() ? where->path : objectPath;
  auto reply = std::make_shared<PendingReply>();
  g_dbus_connection_call(s.connection.get(), where->service.c_str(), path.c_str(), interface,
                         method, parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()),
                         s.cancellable.get(), onReply, new std::shared_ptr<PendingReply>(reply));
  if (!runUntil([&reply] { return reply->done; }, limit)) {
    s.lastError = std::string(method) + " got no answer in time";
    return nullptr;
  }
  if (!reply->value) s.lastError = std::string(method) + ": " + reply->error;
  return std::move(reply->value);
}

GVariantPtr TrayHost::itemProperty(const std::string& name, std::chrono::milliseconds limit) {
  auto reply = callItem({}, kPropertiesInterface, "Get",
                        g_variant_new("(ss)", kItemInterface, name.c_str()), "(v)", limit);
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  return adoptVariant(boxed);
}

std::map<std::string, GVariantPtr> TrayHost::itemProperties(std::chrono::milliseconds limit) {
  std::map<std::string, GVariantPtr> out;
  const auto reply = callItem({}, kPropertiesInterface, "GetAll",
                              g_variant_new("(s)", kItemInterface), "(a{sv})", limit);
  if (!reply) return out;
  const GVariantPtr dictionary = adoptVariant(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, dictionary.get());
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) out[key] = adoptVariant(value);
  return out;
}

std::optional<std::string> TrayHost::stringProperty(const std::string& name) {
  const auto value = itemProperty(name);
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    state_->lastError = name + " is of type " + g_variant_get_type_string(value.get());
    return std::nullopt;
  }
  return g_variant_get_string(value.get(), nullptr);
}

std::optional<bool> TrayHost::boolProperty(const std::string& name) {
  const auto value = itemProperty(name);
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
    state_->lastError = name + " is of type " + g_variant_get_type_string(value.get());
    return std::nullopt;
  }
  return g_variant_get_boolean(value.get()) != 0;
}

std::optional<std::vector<TrayHost::Pixmap>> TrayHost::pixmapProperty(const std::string& name) {
  const auto value = itemProperty(name);
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a(iiay)"))) {
    state_->lastError = name + " is of type " + g_variant_get_type_string(value.get());
    return std::nullopt;
  }
  return parsePixmaps(value.get());
}

std::optional<TrayHost::ToolTip> TrayHost::toolTip() {
  const auto value = itemProperty("ToolTip");
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    state_->lastError = std::string("ToolTip is of type ") + g_variant_get_type_string(value.get());
    return std::nullopt;
  }
  const gchar* iconName = nullptr;
  GVariant* pixmaps = nullptr;
  const gchar* title = nullptr;
  const gchar* text = nullptr;
  g_variant_get(value.get(), "(&s@a(iiay)&s&s)", &iconName, &pixmaps, &title, &text);
  const GVariantPtr ownedPixmaps = adoptVariant(pixmaps);
  return ToolTip{iconName, parsePixmaps(ownedPixmaps.get()), title, text};
}

std::optional<TrayHost::Icon> TrayHost::icon() {
  const auto reply = callItem({}, kPropertiesInterface, "GetAll",
                              g_variant_new("(s)", kItemInterface), "(a{sv})", kDefaultLimit);
  if (!reply) return std::nullopt;
  const GVariantPtr properties = adoptVariant(g_variant_get_child_value(reply.get(), 0));
  return parseIcon(properties.get());
}

int TrayHost::signalCount(const std::string& member) const {
  const auto it = state_->signals.find(member);
  return it == state_->signals.end() ? 0 : it->second;
}

bool TrayHost::waitForSignalCount(const std::string& member, int count,
                                  std::chrono::milliseconds limit) {
  return runUntil([this, &member, count] { return signalCount(member) >= count; }, limit);
}

std::vector<TrayHost::Icon> TrayHost::iconsAtNewIcon() const { return state_->iconsAtNewIcon; }

bool TrayHost::waitForIconsAtNewIcon(std::size_t count, std::chrono::milliseconds limit) {
  return runUntil([this, count] { return state_->iconsAtNewIcon.size() >= count; }, limit);
}

std::vector<TrayHost::MenuPropertyChange> TrayHost::menuPropertyChanges() const {
  return state_->menuChanges;
}

std::optional<TrayHost::MenuItem> TrayHost::menu(std::chrono::milliseconds limit) {
  const auto path = stringProperty("Menu");
  if (!path) return std::nullopt;
  const auto reply = callItem(*path, kMenuInterface, "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                              "(u(ia{sv}av))", limit);
  if (!reply) return std::nullopt;
  const GVariantPtr layout = adoptVariant(g_variant_get_child_value(reply.get(), 1));
  return parseMenuItem(layout.get());
}

bool TrayHost::activate(std::int32_t id, std::chrono::milliseconds limit) {
  const auto path = stringProperty("Menu");
  if (!path) return false;
  const auto timestamp = static_cast<guint32>(g_get_monotonic_time() / 1000);
  const auto reply = callItem(
      *path, kMenuInterface, "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), timestamp), "()", limit);
  return reply != nullptr;
}

bool TrayHost::sync(std::chrono::milliseconds limit) {
  runPending();
  const auto where = state_->target();
  if (!where) {
    state_->lastError = "no item has registered";
    return false;
  }
  auto& s = *state_;
  if (!s.connection) {
    s.lastError = "the host is not running";
    return false;
  }
  auto reply = std::make_shared<PendingReply>();
  g_dbus_connection_call(s.connection.get(), where->sender.c_str(), "/",
                         "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()),
                         s.cancellable.get(), onReply, new std::shared_ptr<PendingReply>(reply));
  const bool answered = runUntil([&reply] { return reply->done; }, limit);
  // Signals that came in with the answer are dispatched in order of arrival, before or with it.
  runPending();
  if (!answered || !reply->value) {
    s.lastError = "Ping: " + (answered ? reply->error : std::string("no answer in time"));
    return false;
  }
  return true;
}

void TrayHost::resetCounts() {
  auto& s = *state_;
  s.signals.clear();
  s.iconsAtNewIcon.clear();
  s.menuChanges.clear();
  ++s.generation;
}

std::string TrayHost::lastError() const { return state_->lastError; }

}  // namespace hushwick::test_support
