// SPDX-License-Identifier: MIT
#include "linux/system/instance_name.h"

#include <string>
#include <utility>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="io.hushwick.Hushwick">
    <method name="Activate"/>
    <property name="Version" type="s" access="read"/>
  </interface>
</node>)xml";

GVariantPtr callSync(GDBusConnection* bus, const char* name, const char* path,
                     const char* interface, const char* method, GVariant* parameters,
                     const GVariantType* replyType, int timeoutMilliseconds) {
  return GVariantPtr(g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                 replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 timeoutMilliseconds, nullptr, nullptr));
}

GVariantPtr askBus(GDBusConnection* bus, const char* method, const std::string& name,
                   const GVariantType* replyType, int timeoutMilliseconds) {
  return callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  method, g_variant_new("(s)", name.c_str()), replyType, timeoutMilliseconds);
}

// "process 1234 (name)" from the bus's word on the connection's process and the process's own
// name; the bus, not the holder, says which process it is.
std::string processOf(GDBusConnection* bus, const std::string& uniqueName,
                      int timeoutMilliseconds) {
  const GVariantPtr pid = askBus(bus, "GetConnectionUnixProcessID", uniqueName,
                                 G_VARIANT_TYPE("(u)"), timeoutMilliseconds);
  if (!pid) return "an unknown process";
  guint32 number = 0;
  g_variant_get(pid.get(), "(u)", &number);
  std::string process = "process " + std::to_string(number);
  gchar* contents = nullptr;
  const std::string comm = "/proc/" + std::to_string(number) + "/comm";
  if (g_file_get_contents(comm.c_str(), &contents, nullptr, nullptr) != 0) {
    const GCharPtr owned(contents);
    // The kernel ends the name with a newline; a process may set its name to anything else.
    const GCharPtr name(g_strescape(g_strchomp(contents), nullptr));
    process += " (" + std::string(name.get()) + ")";
  }
  return process;
}

}  // namespace

InstanceName::InstanceName(GDBusConnection* bus) : bus_(bus) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  // Served before the name is asked for, so that a second copy never finds the name without it.
  registration_ = g_dbus_connection_register_object(bus_, kObjectPath, node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  ownership_ = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer self) {
        static_cast<InstanceName*>(self)->state_ = State::owned;
      },
      [](GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer self) {
        static_cast<InstanceName*>(self)->state_ = State::refused;
      },
      this, nullptr);
  // Before anything touches the headset or Teams: the answer is waited for here, the main loop
  // not yet running.
  GMainContext* context = g_main_context_ref_thread_default();
  const gint64 deadline =
      g_get_monotonic_time() + static_cast<gint64>(kAnswerTimeoutMilliseconds) * 1000;
  const GlibSource wake = GlibSource::timeout(
      kAnswerTimeoutMilliseconds, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
      context);
  while (state_ == State::asking && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
  }
  g_main_context_unref(context);
}

InstanceName::~InstanceName() {
  if (ownership_ != 0) g_bus_unown_name(ownership_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

void InstanceName::onMethodCall(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                const gchar* /*objectPath*/, const gchar* /*interfaceName*/,
                                const gchar* /*methodName*/, GVariant* /*parameters*/,
                                GDBusMethodInvocation* invocation, gpointer self) {
  // Activate is the interface's only method. Answered first: the caller, a copy about to exit,
  // waits for nothing that showing takes.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto* instance = static_cast<InstanceName*>(self);
  if (instance->onActivate) instance->onActivate();
}

GVariant* InstanceName::onGetProperty(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                      const gchar* /*objectPath*/, const gchar* /*interfaceName*/,
                                      const gchar* /*propertyName*/, GError** /*error*/,
                                      gpointer /*self*/) {
  // Version is the interface's only property.
  return g_variant_new_string(HUSHWICK_VERSION);
}

std::optional<InstanceName::Holder> InstanceName::askHolder(GDBusConnection* bus, bool activate,
                                                            int timeoutMilliseconds) {
  const GVariantPtr owner =
      askBus(bus, "GetNameOwner", kName, G_VARIANT_TYPE("(s)"), timeoutMilliseconds);
  if (!owner) return std::nullopt;
  const gchar* unique = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique);
  const std::string uniqueName = unique;
  Holder holder;
  holder.process = processOf(bus, uniqueName, timeoutMilliseconds);
  // Sent to the unique name: the bus delivers it to that connection alone and lets only that
  // connection answer, so another client cannot answer for the holder.
  if (activate) {
    holder.isHushwick =
        static_cast<bool>(callSync(bus, uniqueName.c_str(), kObjectPath, kInterface, "Activate",
                                   nullptr, G_VARIANT_TYPE("()"), timeoutMilliseconds));
  } else {
    const GVariantPtr version = callSync(
        bus, uniqueName.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "Version"), G_VARIANT_TYPE("(v)"), timeoutMilliseconds);
    holder.isHushwick = static_cast<bool>(version);
  }
  return holder;
}

}  // namespace hushwick::linux_platform
