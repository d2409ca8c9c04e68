// SPDX-License-Identifier: MIT
#include "linux/tray/dbus_menu_limits.h"

#include <cstring>
#include <utility>

namespace hushwick::linux_platform {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

std::optional<std::string> tooMany(const char* member, GVariant* body, std::size_t index,
                                   const char* what, std::size_t limit) {
  const GVariantPtr list(g_variant_get_child_value(body, index));
  const std::size_t count = g_variant_n_children(list.get());
  if (count <= limit) return std::nullopt;
  return std::string(member) + " carries " + std::to_string(count) + " " + what + "; at most " +
         std::to_string(limit) + " are answered";
}

}  // namespace

DbusMenuLimits::DbusMenuLimits(GDBusConnection* connection, std::string objectPath)
    : connection_(GObjectRef<GDBusConnection>::ref(connection)),
      // The path is the filter's to read on the worker thread; GDBus frees it once no filter
      // call can still be using it, which may be after the filter was removed.
      filterId_(g_dbus_connection_add_filter(
          connection, &DbusMenuLimits::filter, new std::string(std::move(objectPath)),
          [](gpointer data) { delete static_cast<std::string*>(data); })) {}

DbusMenuLimits::~DbusMenuLimits() { g_dbus_connection_remove_filter(connection_.get(), filterId_); }

std::optional<std::string> DbusMenuLimits::refusal(const char* member, GVariant* body) {
  if (body == nullptr) return std::nullopt;
  const auto is = [body](const char* type) {
    return g_variant_is_of_type(body, G_VARIANT_TYPE(type)) != 0;
  };
  std::optional<std::string> refused;
  if (std::strcmp(member, "GetLayout") == 0 && is("(iias)")) {
    refused = tooMany(member, body, 2, "property names", kMaxPropertyNames);
  } else if (std::strcmp(member, "GetGroupProperties") == 0 && is("(aias)")) {
    refused = tooMany(member, body, 0, "ids", kMaxIds);
    if (!refused) refused = tooMany(member, body, 1, "property names", kMaxPropertyNames);
  } else if (std::strcmp(member, "EventGroup") == 0 && is("(a(isvu))")) {
    refused = tooMany(member, body, 0, "events", kMaxEvents);
  } else if (std::strcmp(member, "AboutToShowGroup") == 0 && is("(ai)")) {
    refused = tooMany(member, body, 0, "ids", kMaxIds);
  }
  if (!refused && g_variant_get_size(body) > kMaxBodyBytes) {
    refused = std::string(member) + " carries " + std::to_string(g_variant_get_size(body)) +
              " bytes; at most " + std::to_string(kMaxBodyBytes) + " are read";
  }
  return refused;
}

GDBusMessage* DbusMenuLimits::filter(GDBusConnection* connection, GDBusMessage* message,
                                     gboolean incoming, gpointer data) {
  if (incoming == 0 ||
      g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (path == nullptr || member == nullptr || *static_cast<const std::string*>(data) != path) {
    return message;
  }
  // The properties interface answers a fixed set, whatever is asked.
  if (interface != nullptr && std::strcmp(interface, kInterface) != 0) return message;
  const auto refused = refusal(member, g_dbus_message_get_body(message));
  if (!refused) return message;

  // Answered from here, on the worker thread: the request never reaches the main loop.
  GObjectRef<GDBusMessage> reply = GObjectRef<GDBusMessage>::adopt(
      g_dbus_message_new_method_error_literal(message, kErrorName, refused->c_str()));
  g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  // Dropped: an incoming message the filter does not pass on is its to release.
  g_object_unref(message);
  return nullptr;
}

}  // namespace hushwick::linux_platform
