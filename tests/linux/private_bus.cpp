// SPDX-License-Identifier: MIT
#include "private_bus.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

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

namespace {

// Names the tests serve themselves, each only while a test's server holds it: a service
// installed for one of them (Plasma's notification server waits for its shell, which no test
// starts) would answer in a test's place, or hold a call until it times out.
constexpr std::array<std::string_view, 3> kServedByTests = {
    "org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher", "org.freedesktop.UPower"};

// The D-Bus name a service file starts, from its "Name=" line; empty when it has none.
std::string serviceName(const std::filesystem::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Name=")) return line.substr(5);
  }
  return {};
}

// Links in `into` to the session services installed where a session bus looks for them
// (XDG_DATA_HOME, then each of XDG_DATA_DIRS), the first of each file name winning, except
// those the tests serve.
void linkInstalledServices(const std::filesystem::path& into) {
  std::vector<std::string> roots;
  if (const char* home = g_getenv("XDG_DATA_HOME"); home != nullptr && *home != '\0') {
    roots.emplace_back(home);
  } else if (const char* user = g_getenv("HOME"); user != nullptr && *user != '\0') {
    roots.push_back(std::string(user) + "/.local/share");
  }
  const char* dirs = g_getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');) {
    if (!dir.empty()) roots.push_back(dir);
  }
  std::error_code ignored;
  for (const auto& root : roots) {
    for (const auto& entry :
         std::filesystem::directory_iterator(root + "/dbus-1/services", ignored)) {
      if (entry.path().extension() != ".service") continue;
      const std::filesystem::path link = into / entry.path().filename();
      if (std::filesystem::exists(link, ignored)) continue;
      const std::string name = serviceName(entry.path());
      if (std::find(kServedByTests.begin(), kServedByTests.end(), name) != kServedByTests.end()) {
        continue;
      }
      std::filesystem::create_symlink(entry.path(), link, ignored);
    }
  }
}

// The stock session configuration, with the installed services' folder replaced by `services`.
std::string configuration(const std::string& services) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
         services + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
)";
}

}  // namespace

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
  const std::filesystem::path services = std::filesystem::path(dir_) / "services";
  std::error_code ignored;
  if (!std::filesystem::exists(services, ignored)) {
    std::filesystem::create_directory(services, ignored);
    linkInstalledServices(services);
  }
  const std::string config = dir_ + "/bus.conf";
  std::ofstream(config) << configuration(services.string());
  if (!daemon_.start({"dbus-daemon", "--config-file=" + config, "--address=" + address_, "--nofork",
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
