// SPDX-License-Identifier: MIT
#include "spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace hushwick::test_support {

using linux_platform::GCharPtr;
using linux_platform::GErrorSlot;
using linux_platform::GObjectRef;

namespace {

// The descriptor a program announces on when asked to print to "3".
constexpr int kAnnouncementDescriptor = 3;

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

struct ChildSetup {
  pid_t parent = 0;
  bool ownGroup = false;
};

// Runs in the child between fork and exec: system calls only, since other threads of this
// process (GDBus's) may hold locks at the moment of the fork.
void setUpChild(gpointer data) {
  const auto* setup = static_cast<const ChildSetup*>(data);
  // A test that crashes takes its servers with it instead of leaving them running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != setup->parent) _exit(127);
  if (setup->ownGroup) setpgid(0, 0);
}

std::vector<const gchar*> argumentVector(const std::vector<std::string>& argv) {
  std::vector<const gchar*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  return args;
}

}  // namespace

bool SpawnedProgram::start(const std::vector<std::string>& argv, const Options& options) {
  stop();
  exitStatus_.reset();
  if (argv.empty()) return false;

  const int output =
      open(options.outputPath.c_str(),
           O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendOutput ? O_APPEND : O_TRUNC), 0644);
  if (output < 0) return false;
  const auto launcher = GObjectRef<GSubprocessLauncher>::adopt(
      g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_take_stdout_fd(launcher.get(), output);
  int pipeEnds[2] = {-1, -1};
  if (options.announcement == Announcement::descriptor3) {
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    g_subprocess_launcher_take_fd(launcher.get(), pipeEnds[1], kAnnouncementDescriptor);
  }
  ChildSetup setup{getpid(), options.ownProcessGroup};
  g_subprocess_launcher_set_child_setup(launcher.get(), setUpChild, &setup, nullptr);

  const auto args = argumentVector(argv);
  GErrorSlot error;
  process_ = GObjectRef<GSubprocess>::adopt(
      g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out()));
  announcement_ = pipeEnds[0];
  if (!process_) {
    closeAnnouncement();
    return false;
  }
  // Both the write end and the output descriptor went with the launcher, which is gone after
  // this statement: the child holds the only copies.
  pid_ = static_cast<pid_t>(std::strtol(g_subprocess_get_identifier(process_.get()), nullptr, 10));
  ownProcessGroup_ = options.ownProcessGroup;
  // Set from both sides, so that the group exists before anyone signals it.
  if (ownProcessGroup_) setpgid(pid_, pid_);
  return true;
}

std::string SpawnedProgram::readLine(std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (announcement_ >= 0) {
    const auto left = until(deadline);
    if (left.count() <= 0) return {};
    pollfd ready{announcement_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(announcement_, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

std::optional<int> SpawnedProgram::stop(int signal, std::chrono::milliseconds grace) {
  closeAnnouncement();
  if (!process_) return exitStatus_;
  if (ownProcessGroup_) {
    // GLib has not reaped the leader, so the group is still the one it made.
    if (g_subprocess_get_identifier(process_.get()) != nullptr) ::killpg(pid_, signal);
  } else {
    g_subprocess_send_signal(process_.get(), signal);
  }
  if (waitForExit(std::chrono::steady_clock::now() + grace)) return exitStatus_;
  g_subprocess_force_exit(process_.get());
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  // Helpers that outlived their parent go too.
  if (ownProcessGroup_) ::killpg(pid_, SIGKILL);
  process_.reset();
  pid_ = -1;
  exitStatus_.reset();
  return std::nullopt;
}

bool SpawnedProgram::running() {
  if (!process_) return false;
  if (g_subprocess_get_identifier(process_.get()) != nullptr) return true;
  ended();
  return false;
}

std::optional<int> SpawnedProgram::waitForExit(std::chrono::steady_clock::time_point deadline) {
  if (!running()) return exitStatus_;
  // Waited for on a main context of its own, so that nothing else of the test runs meanwhile.
  struct Wait {
    bool ended = false;
    bool late = false;
  } wait;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  g_subprocess_wait_async(
      process_.get(), cancellable.get(),
      [](GObject*, GAsyncResult*, gpointer data) { static_cast<Wait*>(data)->ended = true; },
      &wait);
  const auto left = std::max<std::chrono::milliseconds::rep>(until(deadline).count(), 0);
  {
    const linux_platform::GlibSource timeout(g_timeout_source_new(static_cast<guint>(left)));
    g_source_set_callback(
        timeout.get(),
        [](gpointer data) -> gboolean {
          static_cast<Wait*>(data)->late = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timeout.get(), context);
    while (!wait.ended && !wait.late) g_main_context_iteration(context, TRUE);
  }
  // A cancelled wait still completes, on this context: it must not outlive `wait`.
  g_cancellable_cancel(cancellable.get());
  while (!wait.ended) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (running()) return std::nullopt;
  return exitStatus_;
}

void SpawnedProgram::ended() {
  // Answers at once: GLib has reaped it.
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  if (g_subprocess_get_if_exited(process_.get()) != 0) {
    exitStatus_ = g_subprocess_get_exit_status(process_.get());
  } else if (g_subprocess_get_if_signaled(process_.get()) != 0) {
    exitStatus_ = 128 + g_subprocess_get_term_sig(process_.get());
  }
  if (ownProcessGroup_) ::killpg(pid_, SIGKILL);
  process_.reset();
  pid_ = -1;
}

void SpawnedProgram::closeAnnouncement() {
  if (announcement_ < 0) return;
  close(announcement_);
  announcement_ = -1;
}

CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  const auto args = argumentVector(argv);
  const auto process = GObjectRef<GSubprocess>::adopt(
      g_subprocess_newv(args.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_MERGE),
                        nullptr));
  if (!process) return result;
  GBytes* out = nullptr;
  if (g_subprocess_communicate(process.get(), nullptr, nullptr, &out, nullptr, nullptr) != 0 &&
      g_subprocess_get_if_exited(process.get()) != 0) {
    result.exitStatus = g_subprocess_get_exit_status(process.get());
  }
  if (out != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(out, &size));
    if (data != nullptr) result.output.assign(data, size);
    g_bytes_unref(out);
  }
  return result;
}

bool haveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const GCharPtr path(g_find_program_in_path(name.c_str()));
  return path != nullptr;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double processMicroseconds(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces; the fields after it are counted from its closing paren.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    const auto space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0.0;
  const double ticks =
      std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace hushwick::test_support
