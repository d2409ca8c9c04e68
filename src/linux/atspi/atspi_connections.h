// SPDX-License-Identifier: MIT
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "linux/atspi/atspi_glue.h"
#include "linux/atspi/atspi_pending_call.h"
#include "linux/system/glib_glue.h"
#include "platform/accessibility.h"

namespace hushwick::linux_platform {

// The accessibility adapter's own D-Bus connections, all libdbus, none shared with libatspi or
// GDBus: the session bus (the accessibility bus's address), the accessibility bus, and a
// connection straight to each application that offers one. Also what
// the bus has told about bus names: which are gone, which process owns each. Main thread only.
class AtspiConnections {
 public:
  // libatspi's default, in force until a messaging timeout is set.
  static constexpr int kDefaultTimeoutMilliseconds = 800;

  AtspiConnections();
  AtspiConnections(const AtspiConnections&) = delete;
  AtspiConnections& operator=(const AtspiConnections&) = delete;
  ~AtspiConnections();

  // Opened on first use and again once closed; null when there is none to be had.
  DBusConnection* session();
  DBusConnection* accessibilityBus();

  // Sends `call` over the application's direct connection when there is one, else over the
  // accessibility bus, without waiting for its reply; an empty call when it could not be sent
  // (no call, no connection).
  AtspiPendingCall send(DBusMessagePtr call);
  // One blocking round trip over the session bus; null when there was no answer.
  DBusMessagePtr callSession(DBusMessagePtr call, int timeoutMilliseconds);

  // Messages to the application go over a connection straight to it (AT-SPI's peer-to-peer
  // address) when it offers one: a round trip there costs a fraction of one through the bus.
  // Opened on the first read of one of its elements, closed once unused for a few seconds.
  void useDirectConnection(const std::string& busName);

  // Replies to calls dropped unanswered and events sent to a direct connection wait in the
  // incoming queues until dispatched: read and dropped here.
  void drainIncoming();

  // The code for an error reply (noting a bus name seen gone), or success for any other reply.
  AXError replyError(const std::string& busName, DBusMessage* reply);
  [[nodiscard]] bool isGone(const std::string& busName) const { return gone_.contains(busName); }
  // The process behind a bus name, asked of the bus once per name; nullopt when it is gone or
  // cannot be told.
  std::optional<std::int32_t> processIdentifier(const std::string& busName);

  // The timeout of every message sent from here on.
  void setTimeoutMilliseconds(int milliseconds) { timeoutMilliseconds_ = milliseconds; }
  // Messages sent with send() since the connections were made.
  [[nodiscard]] std::uint64_t messagesSent() const { return messagesSent_; }
  // Messages sent and neither answered nor dropped.
  [[nodiscard]] std::size_t inFlight() const { return *inFlight_; }

 private:
  struct Peer {
    PrivateDBusConnectionPtr connection;  // null for an application that offers none
    std::int64_t lastUse = 0;             // g_get_monotonic_time
  };

  void armPeerSweep();
  AXError classifyFailure(const std::string& busName, const DBusErrorSlot& error);
  void markGone(const std::string& busName);

  PrivateDBusConnectionPtr session_;
  PrivateDBusConnectionPtr bus_;
  // Direct connections by bus name.
  std::map<std::string, Peer> peers_;
  // Closes the direct connections left unused; runs only while there are some.
  GlibSource peerSweep_;
  int timeoutMilliseconds_;
  std::uint64_t messagesSent_ = 0;
  // Shared with the calls themselves, which may outlive this object.
  std::shared_ptr<std::size_t> inFlight_ = std::make_shared<std::size_t>(0);
  // Unique bus names are never handed out twice, so one seen gone stays gone.
  std::set<std::string> gone_;
  std::map<std::string, std::int32_t> processIdentifiers_;
};

}  // namespace hushwick::linux_platform
