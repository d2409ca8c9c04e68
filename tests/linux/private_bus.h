// SPDX-License-Identifier: MIT
#pragma once

// A D-Bus message bus of a test's own, and the mock servers that run on it. A test points
// DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS at address() before its first GDBus call,
// so neither it nor the servers it starts ever reach the user's own buses.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "linux/system/glib_glue.h"
#include "spawned_program.h"

namespace hushwick::test_support {

// A dbus-daemon with the stock session configuration, listening on a socket in a temporary
// folder of its own; it serves as a session bus or, to GDBus and python-dbusmock alike, as a
// system bus. Any local connection may own any name and call anything. Only the services
// installed on the machine for session buses can be started on demand (the accessibility bus
// launcher, dconf, a desktop shell's helpers), and none for a name the tests serve (the
// notification server, the tray's watcher, UPower), even where a desktop installed one: such a
// name has an owner only while a test's server holds it.
class PrivateBus {
 public:
  // Makes the folder; the address is known from here on.
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  static bool available();

  // Starts the daemon and waits, at most `limit`, until it listens and a connection to it is
  // made. Empty on success, otherwise why not.
  std::string start(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void stop();

  // Waits, iterating the default main context for at most `limit`, until `name` has an owner
  // on this bus (`owned`) or has none (not `owned`); gives up early once `giveUp` holds.
  // Returns whether the name got there.
  bool waitForName(const std::string& name, bool owned,
                   std::chrono::milliseconds limit = std::chrono::seconds(10),
                   const std::function<bool()>& giveUp = {});

  // "unix:path=…/bus".
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }
  // The test's own connection to this bus, for talking to its mock servers; none until started.
  [[nodiscard]] GDBusConnection* connection() const { return connection_.get(); }
  [[nodiscard]] std::string log() const;

 private:
  std::string dir_;
  std::string address_;
  SpawnedProgram daemon_;
  linux_platform::GObjectRef<GDBusConnection> connection_;
};

// A program that serves one well-known name on a private bus.
class BusNameServer {
 public:
  // Starts `argv` and waits until `name` has an owner on `bus`. Its output is kept in
  // `logPath`. Empty on success, otherwise why not (with what the program wrote).
  std::string start(PrivateBus& bus, const std::vector<std::string>& argv, const std::string& name,
                    const std::string& logPath,
                    std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Ends the program and waits until the bus has let go of its name, so that the next call to
  // the name finds no owner. False when the name is still owned at the deadline.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  PrivateBus* bus_ = nullptr;
  std::string name_;
  SpawnedProgram program_;
};

// A Python interpreter that has the dbusmock module (python3-dbusmock), preferring the
// system's own; empty when there is none.
std::string dbusmockPython();

}  // namespace hushwick::test_support
