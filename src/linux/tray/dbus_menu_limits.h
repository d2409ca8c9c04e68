// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

// Bounds what another client of the session bus can ask of the tray menu. The menu library
// answers a request as large as it is asked (every property name of a GetLayout looked up for
// every row, every id of a group answered), on the main thread: one request with many names
// would hold hundreds of megabytes and stall the loop for seconds. A filter on the connection
// refuses such a request before it reaches the main thread, with an error the caller can read;
// well-formed hosts ask for a dozen names and the few rows there are.
//
// The filter runs on GDBus's worker thread and touches nothing of the program's.
class DbusMenuLimits {
 public:
  // More than any host asks: the protocol defines about a dozen properties, and the menu has
  // about ten rows.
  static constexpr std::size_t kMaxPropertyNames = 64;
  static constexpr std::size_t kMaxIds = 256;
  static constexpr std::size_t kMaxEvents = 64;
  // Nothing a menu request carries comes near this, long labels and event data included.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024;
  static constexpr const char* kErrorName = "org.freedesktop.DBus.Error.LimitsExceeded";

  // Filters the method calls to `objectPath` that arrive on `connection`, until destroyed.
  DbusMenuLimits(GDBusConnection* connection, std::string objectPath);
  DbusMenuLimits(const DbusMenuLimits&) = delete;
  DbusMenuLimits& operator=(const DbusMenuLimits&) = delete;
  ~DbusMenuLimits();

  // Why a call of `member` with `body` (which may be null) is refused, or nullopt when it is
  // within the bounds. Calls whose arguments are not of the protocol's types pass: the library
  // refuses those itself.
  static std::optional<std::string> refusal(const char* member, GVariant* body);

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data);

  GObjectRef<GDBusConnection> connection_;
  guint filterId_;
};

}  // namespace hushwick::linux_platform
