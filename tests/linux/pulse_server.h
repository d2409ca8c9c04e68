#pragma once

// A private PulseAudio server for adapter tests, in a temporary folder of its own, with a null
// sink and a null source that both describe themselves as the headset. The test process points
// every PulseAudio client (its own and the pactl/parec it runs) at that server alone: the
// user's own server, session bus and configuration are never touched.

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hushwick::test_support {

// A child process, ended (and reaped) when the owner is.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(SIGTERM); }

  // Starts `argv` (looked up on PATH) with its output, both streams, going to `outputPath`.
  bool start(const std::vector<std::string>& argv, const std::string& outputPath) {
    stop(SIGTERM);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) pid_ = -1;
    return failed == 0;
  }

  // Sends `signal` and waits for the process to end.
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // True while the process has not ended (reaping it once it has).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
};

struct CommandResult {
  int exitStatus = -1;  // -1 when it could not run or did not exit normally
  std::string output;   // standard output and error
};

// Runs a command to its end, without a shell.
inline CommandResult runCommand(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  CommandResult result;
  if (g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                   &wait, nullptr) != 0) {
    if (WIFEXITED(wait)) result.exitStatus = WEXITSTATUS(wait);
    result.output = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "");
  }
  g_free(out);
  g_free(err);
  return result;
}

inline bool haveProgram(const char* name) {
  gchar* path = g_find_program_in_path(name);
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

class PulseServer {
 public:
  // Makes the folder and points this process's environment (inherited by every child) at it.
  PulseServer() {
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
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() {
    server_.stop(SIGTERM);
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  static bool available() { return haveProgram("pulseaudio") && haveProgram("pactl"); }

  // Starts the server and waits (at most `limit`) until it answers; the reason on failure.
  std::string start(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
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

  // Ends the server without letting it say goodbye, as a crash would.
  void kill() { server_.stop(SIGKILL); }
  bool running() { return server_.running(); }

  [[nodiscard]] CommandResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    return runCommand(args);
  }

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string socketPath() const { return dir_ + "/native"; }
  [[nodiscard]] std::string logPath() const { return dir_ + "/pulseaudio.log"; }
  [[nodiscard]] std::string log() const {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string dir_;
  ChildProcess server_;
};

}  // namespace hushwick::test_support
