// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace hushwick::linux_platform {

// The session's one copy of hushwick: it owns the bus name io.hushwick.Hushwick (without
// queueing for it) and serves the interface of the same name at /io/hushwick/Hushwick, whose
// Activate a second copy calls to have the running one show itself, and whose Version tells
// who answers. Main thread only.
class InstanceName {
 public:
  static constexpr const char* kName = "io.hushwick.Hushwick";
  static constexpr const char* kObjectPath = "/io/hushwick/Hushwick";
  static constexpr const char* kInterface = "io.hushwick.Hushwick";
  // The bus and a running copy answer at once; a holder that does not is not hushwick.
  static constexpr int kAnswerTimeoutMilliseconds = 3000;

  // Who holds the name when this copy does not.
  struct Holder {
    // "process 1234 (squatter)", or "an unknown process" when the bus cannot tell.
    std::string process;
    // The holder answered as hushwick does, at its own unique name.
    bool isHushwick = false;
  };

  // Exports the interface on `bus` and asks for the name, running the calling thread's main
  // context until the bus has answered (at most kAnswerTimeoutMilliseconds).
  explicit InstanceName(GDBusConnection* bus);
  InstanceName(const InstanceName&) = delete;
  InstanceName& operator=(const InstanceName&) = delete;
  // Gives the name back and withdraws the interface.
  ~InstanceName();

  // Whether this copy holds the name.
  [[nodiscard]] bool owned() const { return state_ == State::owned; }

  // Runs when a second copy (or any session client) calls Activate.
  std::function<void()> onActivate;

  // The name's holder, asked at its unique name, so that only the connection that holds the
  // name can answer for it: Activate when `activate` (the running copy then shows itself),
  // else only its Version, which changes nothing. None when nothing holds the name.
  static std::optional<Holder> askHolder(GDBusConnection* bus, bool activate,
                                         int timeoutMilliseconds = kAnswerTimeoutMilliseconds);

 private:
  enum class State { asking, owned, refused };

  static void onMethodCall(GDBusConnection* connection, const gchar* sender,
                           const gchar* objectPath, const gchar* interfaceName,
                           const gchar* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* objectPath, const gchar* interfaceName,
                                 const gchar* propertyName, GError** error, gpointer self);

  GDBusConnection* bus_;
  unsigned registration_ = 0;
  unsigned ownership_ = 0;
  State state_ = State::asking;
};

}  // namespace hushwick::linux_platform
