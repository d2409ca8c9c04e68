#pragma once

// Ownership of libatspi and libdbus handles. libatspi's objects are GObjects (GObjectRef from
// glib_glue.h); the libdbus values we make ourselves (messages, connections) get their own
// owners here.

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <memory>
#include <string_view>

#include "linux/glib_glue.h"

namespace hushwick::linux_platform {

namespace atspi_detail {

struct DBusMessageDeleter {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
struct DBusPendingCallDeleter {
  void operator()(DBusPendingCall* p) const { dbus_pending_call_unref(p); }
};
// Connections of our own (dbus_connection_open_private) are closed before their last reference
// goes, as libdbus requires.
struct PrivateConnectionDeleter {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

}  // namespace atspi_detail

// An accessible object of another process (transfer-full results are adopted, borrowed ones
// referenced).
using AtspiAccessibleRef = GObjectRef<AtspiAccessible>;
// The action interface of an accessible object: the same GObject, seen through its interface.
using AtspiActionRef = GObjectRef<AtspiAction>;

using DBusMessagePtr = std::unique_ptr<DBusMessage, atspi_detail::DBusMessageDeleter>;
// A reply awaited (dbus_connection_send_with_reply); letting it go does not cancel the call.
using DBusPendingCallPtr = std::unique_ptr<DBusPendingCall, atspi_detail::DBusPendingCallDeleter>;
// A connection opened with dbus_connection_open_private.
using PrivateDBusConnectionPtr =
    std::unique_ptr<DBusConnection, atspi_detail::PrivateConnectionDeleter>;
// A hash table handed over with its reference (atspi_accessible_get_attributes).
using GHashTablePtr = std::unique_ptr<GHashTable, atspi_detail::HashTableDeleter>;

// Collects a libdbus error: `DBusErrorSlot error; call(..., error.get()); if (error) ...`.
class DBusErrorSlot {
 public:
  DBusErrorSlot() { dbus_error_init(&error_); }
  DBusErrorSlot(const DBusErrorSlot&) = delete;
  DBusErrorSlot& operator=(const DBusErrorSlot&) = delete;
  ~DBusErrorSlot() { dbus_error_free(&error_); }

  [[nodiscard]] DBusError* get() { return &error_; }
  explicit operator bool() const { return dbus_error_is_set(&error_) != 0; }
  [[nodiscard]] std::string_view name() const {
    return error_.name != nullptr ? std::string_view(error_.name) : std::string_view();
  }

 private:
  DBusError error_;
};

}  // namespace hushwick::linux_platform
