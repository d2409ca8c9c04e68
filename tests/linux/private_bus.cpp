// SPDX-License-Identifier: MIT
#include "private_bus.h"

#include <filesystem>

#include "glib_test_support.h"

namespace hushwick::test_support {

using linux_platform::GCharPtr;
using linux_platform::GErrorSlot;
using linux_platform::GObjectRef;

PrivateBus::PrivateBus() {
  const GCharPtr dir(g_dir_make_tmp("hushwick-bus-XXXXXX", nullptr));
  if (!dir) return;
  dir_ = dir.get();
  address_ = "unix:path=" + dir_ + "/bus";
}

PrivateBus::~PrivateBus() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PrivateBus::available() { return haveProgram("dbus-daemon"); }

std::string PrivateBus::start(std::chrono::milliseconds limit) {
  if (dir_.empty()) return "no temporary folder";
  stop();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The daemon prints its address once it listens: that line is the sign it is ready.
  SpawnedProgram::Options options;
  options.outputPath = dir_ + "/dbus-daemon.log";
  options.appendOutput = true;
  options.announcement = SpawnedProgram::Announcement::descriptor3;
  // Services it starts on demand end with it.
  options.ownProcessGroup = true;
  if (!daemon_.start({"dbus-daemon", "--session", "--address=" + address_, "--nofork",
                      "--nopidfile", "--print-address=3"},
                     options)) {
    return "dbus-daemon could not be started";
  }
  if (daemon_.readLine(deadline).empty()) {
    return "dbus-daemon did not print its address in time:\n" + log();
  }

  GErrorSlot error;
  connection_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_) return "cannot connect to " + address_ + ": " + error.message();
  return {};
}

void PrivateBus::stop() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
  }
  daemon_.stop();
}

bool PrivateBus::waitForName(const std::string& name, bool owned, std::chrono::milliseconds limit,
                             const std::function<bool()>& giveUp) {
  if (!connection_) return false;
  struct Watch {
    bool known = false;
    bool owned = false;
  } watch;
  const guint id = g_bus_watch_name_on_connection(
      connection_.get(), name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        *static_cast<Watch*>(data) = {true, true};
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        *static_cast<Watch*>(data) = {true, false};
      },
      &watch, nullptr);
  linux_platform::testing::runUntil(
      [&] { return (watch.known && watch.owned == owned) || (giveUp && giveUp()); }, limit);
  g_bus_unwatch_name(id);
  return watch.known && watch.owned == owned;
}

std::string PrivateBus::log() const { return readFile(dir_ + "/dbus-daemon.log"); }

std::string BusNameServer::start(PrivateBus& bus, const std::vector<std::string>& argv,
                                 const std::string& name, const std::string& logPath,
                                 std::chrono::milliseconds limit) {
  bus_ = &bus;
  name_ = name;
  SpawnedProgram::Options options;
  options.outputPath = logPath;
  options.appendOutput = true;
  if (!program_.start(argv, options)) return argv.front() + " could not be started";
  if (!bus.waitForName(name, true, limit, [this] { return !program_.running(); })) {
    program_.stop();
    return "no owner of " + name + " appeared; its server wrote:\n" + readFile(logPath);
  }
  return {};
}

bool BusNameServer::stop(std::chrono::milliseconds limit) {
  program_.stop();
  if (bus_ == nullptr) return true;
  return bus_->waitForName(name_, false, limit);
}

std::string dbusmockPython() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (runCommand({candidate, "-c", "import dbusmock"}).exitStatus == 0) return candidate;
  }
  return {};
}

}  // namespace hushwick::test_support
