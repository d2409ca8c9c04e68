// SPDX-License-Identifier: MIT
#include "pulse_server.h"

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace hushwick::test_support {

PulseServer::PulseServer() {
  gchar* dir = g_dir_make_tmp("hushwick-pulse-XXXXXX", nullptr);
  dir_ = dir != nullptr ? dir : "";
  g_free(dir);
  if (dir_.empty()) return;
  std::filesystem::create_directories(dir_ + "/config");
  setenv("PULSE_SERVER", ("unix:" + socketPath()).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  // Buses that do not exist: neither server nor clients may reach the user's session.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-session-bus").c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-system-bus").c_str(), 1);
  unsetenv("DISPLAY");
}

PulseServer::~PulseServer() {
  server_.stop(SIGTERM);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PulseServer::available() { return haveProgram("pulseaudio") && haveProgram("pactl"); }

std::string PulseServer::start(std::chrono::milliseconds limit) {
  if (dir_.empty()) return "no temporary folder";
  const std::vector<std::string> argv = {
      "pulseaudio",
      "-n",
      "--daemonize=no",
      // We run as root here and in CI; this keeps the per-user server, not the system one.
      "--system=false",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--realtime=no",
      "--high-priority=no",
      "--load=module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1",
      R"(--load=module-null-sink sink_name=jabra_out sink_properties=device.description="Jabra\ Speak2\ 75")",
      R"(--load=module-null-source source_name=jabra_in description="Jabra Speak2 75")",
  };
  if (!server_.start(argv, logPath())) return "pulseaudio could not be started";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!server_.running()) return "pulseaudio ended at start-up:\n" + log();
    if (pactl({"info"}).exitStatus == 0) return {};
    // pactl gives no way to wait for a server; retry a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "pulseaudio did not answer in time:\n" + log();
}

void PulseServer::kill() { server_.stop(SIGKILL); }

bool PulseServer::running() { return server_.running(); }

CommandResult PulseServer::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), "pactl");
  return runCommand(args);
}

}  // namespace hushwick::test_support
