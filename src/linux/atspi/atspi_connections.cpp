// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_connections.h"

#include <climits>
#include <utility>

#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

// The bus launcher is a local service that answers at once.
constexpr int kLauncherTimeoutMilliseconds = 1000;
// A direct connection unused this long is closed: outside a call nothing is asked of Teams.
constexpr guint kPeerIdleSeconds = 5;

}  // namespace

AtspiConnections::AtspiConnections() : timeoutMilliseconds_(kDefaultTimeoutMilliseconds) {}

AtspiConnections::~AtspiConnections() = default;

DBusConnection* AtspiConnections::session() {
  if (session_ && dbus_connection_get_is_connected(session_.get()) != 0) return session_.get();
  session_.reset();
  DBusErrorSlot error;
  session_.reset(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
  if (session_) dbus_connection_set_exit_on_disconnect(session_.get(), FALSE);
  return session_.get();
}

DBusMessagePtr AtspiConnections::callSession(DBusMessagePtr call, int timeoutMilliseconds) {
  DBusConnection* bus = session();
  if (bus == nullptr || !call) return {};
  DBusErrorSlot error;
  ++messagesSent_;
  return DBusMessagePtr(
      dbus_connection_send_with_reply_and_block(bus, call.get(), timeoutMilliseconds, error.get()));
}

DBusConnection* AtspiConnections::accessibilityBus() {
  if (bus_ && dbus_connection_get_is_connected(bus_.get()) != 0) return bus_.get();
  // A new bus (the launcher restarted) hands out the same unique names afresh: nothing known
  // about the old one holds.
  bus_.reset();
  peers_.clear();
  gone_.clear();
  processIdentifiers_.clear();
  std::string address;
  if (const char* fromEnvironment = g_getenv("AT_SPI_BUS_ADDRESS");
      fromEnvironment != nullptr && *fromEnvironment != '\0') {
    address = fromEnvironment;
  } else {
    const DBusMessagePtr reply = callSession(
        atspi_wire::methodCall(atspi_wire::kStatusBusName, atspi_wire::kStatusObjectPath,
                               atspi_wire::kBusInterface, "GetAddress"),
        kLauncherTimeoutMilliseconds);
    address = atspi_wire::stringReply(reply.get()).value_or("");
  }
  if (address.empty()) return nullptr;
  DBusErrorSlot error;
  PrivateDBusConnectionPtr connection(dbus_connection_open_private(address.c_str(), error.get()));
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  DBusErrorSlot registerError;
  if (dbus_bus_register(connection.get(), registerError.get()) == 0) return nullptr;
  bus_ = std::move(connection);
  return bus_.get();
}

AtspiPendingCall AtspiConnections::send(DBusMessagePtr call) {
  if (!call) return {};
  DBusConnection* connection = nullptr;
  if (const char* destination = dbus_message_get_destination(call.get()); destination != nullptr) {
    if (const auto peer = peers_.find(destination);
        peer != peers_.end() && peer->second.connection) {
      // A closed direct connection means its application went; the bus tells for sure.
      if (dbus_connection_get_is_connected(peer->second.connection.get()) != 0) {
        connection = peer->second.connection.get();
      } else {
        peer->second.connection.reset();
      }
    }
  }
  if (connection == nullptr) connection = accessibilityBus();
  if (connection == nullptr) return {};
  DBusPendingCall* pending = nullptr;
  // A closed connection sends nothing and gives no pending call.
  if (dbus_connection_send_with_reply(connection, call.get(), &pending, timeoutMilliseconds_) ==
          0 ||
      pending == nullptr) {
    return {};
  }
  ++messagesSent_;
  return {pending, inFlight_};
}

void AtspiConnections::useDirectConnection(const std::string& busName) {
  const gint64 now = g_get_monotonic_time();
  if (const auto known = peers_.find(busName); known != peers_.end()) {
    known->second.lastUse = now;
    return;
  }
  // Asked once; an application that offers none is reached through the bus (and asked again
  // once that answer has been forgotten).
  auto& peer = peers_[busName];
  peer.lastUse = now;
  armPeerSweep();
  const DBusMessagePtr reply =
      send(atspi_wire::methodCall(busName, atspi_wire::kRootPath, atspi_wire::kApplicationInterface,
                                  "GetApplicationBusAddress"))
          .wait();
  const auto address = atspi_wire::stringReply(reply.get());
  if (!address || address->empty()) return;
  DBusErrorSlot error;
  peer.connection.reset(dbus_connection_open_private(address->c_str(), error.get()));
  if (peer.connection) dbus_connection_set_exit_on_disconnect(peer.connection.get(), FALSE);
}

void AtspiConnections::armPeerSweep() {
  if (peerSweep_) return;
  peerSweep_ = GlibSource::timeoutSeconds(
      kPeerIdleSeconds,
      [](gpointer self) -> gboolean {
        auto* connections = static_cast<AtspiConnections*>(self);
        const gint64 idleSince =
            g_get_monotonic_time() - static_cast<gint64>(kPeerIdleSeconds) * G_USEC_PER_SEC;
        std::erase_if(connections->peers_,
                      [idleSince](const auto& entry) { return entry.second.lastUse <= idleSince; });
        if (!connections->peers_.empty()) return G_SOURCE_CONTINUE;
        connections->peerSweep_.reset();
        return G_SOURCE_REMOVE;
      },
      this, g_main_context_get_thread_default());
}

void AtspiConnections::drainIncoming() {
  if (bus_) {
    while (dbus_connection_dispatch(bus_.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
  for (auto& [busName, peer] : peers_) {
    if (!peer.connection) continue;
    dbus_connection_read_write(peer.connection.get(), 0);
    while (dbus_connection_dispatch(peer.connection.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
}

std::optional<std::int32_t> AtspiConnections::processIdentifier(const std::string& busName) {
  if (gone_.contains(busName)) return std::nullopt;
  // A bus name belongs to one connection, so to one process, for as long as it exists.
  if (const auto known = processIdentifiers_.find(busName); known != processIdentifiers_.end()) {
    return known->second;
  }
  const DBusMessagePtr reply = send(atspi_wire::processIdentifierCall(busName)).wait();
  const auto pid = atspi_wire::uint32Reply(reply.get());
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  const auto value = static_cast<std::int32_t>(*pid);
  processIdentifiers_.emplace(busName, value);
  return value;
}

AXError AtspiConnections::replyError(const std::string& busName, DBusMessage* reply) {
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_ERROR) return kAXErrorSuccess;
  DBusErrorSlot error;
  dbus_set_error_from_message(error.get(), reply);
  return classifyFailure(busName, error);
}

AXError AtspiConnections::classifyFailure(const std::string& busName, const DBusErrorSlot& error) {
  const std::string_view name = error.name();
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
    markGone(busName);
    return kAXErrorInvalidUIElement;
  }
  if (name == DBUS_ERROR_UNKNOWN_OBJECT || name == DBUS_ERROR_UNKNOWN_METHOD ||
      name == DBUS_ERROR_UNKNOWN_INTERFACE) {
    return kAXErrorInvalidUIElement;
  }
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    // No reply is also what a call gets when its recipient disconnects: the bus tells which.
    DBusConnection* bus = accessibilityBus();
    DBusErrorSlot ownerError;
    if (bus != nullptr && dbus_bus_name_has_owner(bus, busName.c_str(), ownerError.get()) == 0 &&
        !ownerError) {
      markGone(busName);
      return kAXErrorInvalidUIElement;
    }
    return kAXErrorCannotComplete;
  }
  return kAXErrorCannotComplete;
}

void AtspiConnections::markGone(const std::string& busName) {
  gone_.insert(busName);
  processIdentifiers_.erase(busName);
}

}  // namespace hushwick::linux_platform
