#include "spawned_program.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "linux/glib_glue.h"

namespace hushwick::test_support {

using linux_platform::GCharPtr;

namespace {

// The descriptor a program announces on when asked to print to "3".
constexpr int kAnnouncementDescriptor = 3;

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

}  // namespace

bool SpawnedProgram::start(const std::vector<std::string>& argv, const Options& options) {
  stop();
  exitStatus_.reset();
  if (argv.empty()) return false;
  // Everything is prepared before forking: the child only makes system calls until it execs,
  // since other threads of this process (GDBus's) may hold locks at the moment of the fork.
  const GCharPtr program(argv.front().find('/') != std::string::npos
                             ? g_strdup(argv.front().c_str())
                             : g_find_program_in_path(argv.front().c_str()));
  if (!program) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (options.announcement != Announcement::none && pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  const int output =
      open(options.outputPath.c_str(),
           O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendOutput ? O_APPEND : O_TRUNC), 0644);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int standardOutput =
      options.announcement == Announcement::standardOutput ? pipeEnds[1] : output;
  const int announceOn = options.announcement == Announcement::descriptor3 ? pipeEnds[1] : -1;
  const bool ownGroup = options.ownProcessGroup;
  const pid_t parent = getpid();

  const pid_t pid = output >= 0 && input >= 0 ? fork() : -1;
  if (pid == 0) {
    // A test that crashes takes its servers with it instead of leaving them running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (ownGroup) setpgid(0, 0);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(standardOutput, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0) {
      _exit(127);
    }
    if (announceOn >= 0) {
      // dup2 onto itself would keep the close-on-exec flag.
      if (announceOn == kAnnouncementDescriptor) {
        fcntl(announceOn, F_SETFD, 0);
      } else if (dup2(announceOn, kAnnouncementDescriptor) < 0) {
        _exit(127);
      }
    }
    execv(program.get(), args.data());
    _exit(127);
  }
  if (output >= 0) close(output);
  if (input >= 0) close(input);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  announcement_ = pipeEnds[0];
  if (pid < 0) {
    closeAnnouncement();
    return false;
  }
  // Set from both sides, so that the group exists before anyone signals it.
  if (ownGroup) setpgid(pid, pid);
  pid_ = pid;
  ownProcessGroup_ = ownGroup;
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
  if (pid_ <= 0) return exitStatus_;
  const pid_t pid = pid_;
  if (ownProcessGroup_) {
    ::killpg(pid, signal);
  } else {
    ::kill(pid, signal);
  }
  if (waitForExit(std::chrono::steady_clock::now() + grace)) return exitStatus_;
  ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Helpers that outlived their parent go too.
  if (ownProcessGroup_) ::killpg(pid, SIGKILL);
  pid_ = -1;
  exitStatus_.reset();
  return std::nullopt;
}

bool SpawnedProgram::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped(status);
    return false;
  }
  return true;
}

std::optional<int> SpawnedProgram::waitForExit(std::chrono::steady_clock::time_point deadline) {
  // waitpid cannot wait with a deadline; ask again every few milliseconds.
  while (running()) {
    if (until(deadline).count() <= 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitStatus_;
}

void SpawnedProgram::reaped(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    exitStatus_ = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    exitStatus_ = 128 + WTERMSIG(waitStatus);
  }
  if (ownProcessGroup_) ::killpg(pid_, SIGKILL);
  pid_ = -1;
}

void SpawnedProgram::closeAnnouncement() {
  if (announcement_ < 0) return;
  close(announcement_);
  announcement_ = -1;
}

CommandResult runCommand(const std::vector<std::string>& argv) {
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

}  // namespace hushwick::test_support
