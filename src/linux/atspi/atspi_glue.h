// SPDX-License-Identifier: MIT
#pragma once

// Ownership of libatspi and libdbus handles. libatspi's objects are GObjects (GObjectRef from
// glib_glue.h); the libdbus values we make ourselves (messages, connections) get their own
// owners here.

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <memory>
#include <string_view>

#include "linux/system/freeable_ptr.h"
#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

// Connections of our own (dbus_connection_open_private) are closed before their last reference
// goes, as libdbus requires.
inline void closePrivateConnection(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// An accessible object of another process (transfer-full results are adopted, borrowed ones
// referenced).
using AtspiAccessibleRef = GObjectRef<AtspiAccessible>;
// The action interface of an accessible object: the same GObject, seen through its interface.
using AtspiActionRef = GObjectRef<AtspiAction>;

using DBusMessagePtr = FreeablePtr<DBusMessage, dbus_message_unref>;
// A reply awaited (dbus_connection_send_with_reply); letting it go does not cancel the call.
using DBusPendingCallPtr = FreeablePtr<DBusPendingCall, dbus_pending_call_unref>;
// A connection opened with dbus_connection_open_private.
using PrivateDBusConnectionPtr = FreeablePtr<DBusConnection, closePrivateConnection>;
// A hash table handed over with its reference (atspi_accessible_get_attributes).
using GHashTablePtr = FreeablePtr<GHashTable, g_hash_table_unref>;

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
