// SPDX-License-Identifier: MIT
#pragma once

// Programs that tests start and end: private servers, mock services, browsers, the program under
// test. Every child inherits this process's environment, which the private buses and sessions
// point at their own folders before anything is started.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "linux/system/glib_glue.h"

namespace hushwick::test_support {

// A started program (a GSubprocess), ended when its owner is, and sent SIGTERM by the system
// when the test process dies without ending it. It is signalled only while GLib has not reaped
// it, so the PID it is signalled by is still its own.
class SpawnedProgram {
 public:
  // Where the program says that it is ready, read back by readLine.
  enum class Announcement {
    none,
    descriptor3,  // it gets a pipe as descriptor 3 (dbus-daemon --print-address=3, Xvfb -displayfd
                  // 3)
  };

  struct Options {
    // Standard output and error go here.
    std::string outputPath = "/dev/null";
    // Appended to rather than started afresh.
    bool appendOutput = false;
    Announcement announcement = Announcement::none;
    // In a process group of its own, so that ending it also ends the helpers it started
    // (Chromium's renderers and zygote, the accessibility launcher's bus and registry).
    bool ownProcessGroup = false;
  };

  static constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(5);

  SpawnedProgram() = default;
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;
  ~SpawnedProgram() { stop(); }

  // Starts `argv` (looked up on PATH unless it names a path) with standard input from
  // /dev/null. False when it could not be started.
  bool start(const std::vector<std::string>& argv, const Options& options);
  bool start(const std::vector<std::string>& argv, const std::string& outputPath) {
    return start(argv, Options{outputPath});
  }

  // One line of the announcement, without its line feed; empty when none came before
  // `deadline` (steady clock) or the program closed the pipe.
  std::string readLine(std::chrono::steady_clock::time_point deadline);

  // Sends `signal` (to the whole group when it has one), waits for the program to end, and
  // kills it when it has not after `grace`. Helpers left in its group are killed too. The exit
  // status when it ended within `grace` (or had ended before).
  std::optional<int> stop(int signal = SIGTERM, std::chrono::milliseconds grace = kStopGrace);
  // True while the program has not ended.
  bool running();
  // Waits until the program ends by itself, at most until `deadline`; its exit status then.
  std::optional<int> waitForExit(std::chrono::steady_clock::time_point deadline);
  // How the program ended: its exit code, or 128 + the signal that ended it. None while it
  // runs, and after it had to be killed.
  [[nodiscard]] std::optional<int> exitStatus() const { return exitStatus_; }

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // Takes the status of a program that has ended and lets go of it.
  void ended();
  void closeAnnouncement();

  linux_platform::GObjectRef<GSubprocess> process_;
  pid_t pid_ = -1;
  bool ownProcessGroup_ = false;
  int announcement_ = -1;
  std::optional<int> exitStatus_;
};

struct CommandResult {
  int exitStatus = -1;  // -1 when it could not run or did not exit normally
  std::string output;   // standard output and error
};

// Runs a command to its end, without a shell.
CommandResult runCommand(const std::vector<std::string>& argv);

// Whether `name` is an executable path, or found on PATH.
bool haveProgram(const std::string& name);

// A file's whole text; empty when it cannot be read.
std::string readFile(const std::string& path);

// The processor time that process `pid` has used so far, all its threads, in microseconds
// (utime + stime, to the kernel's clock tick); 0 when it cannot be read.
double processMicroseconds(pid_t pid);

}  // namespace hushwick::test_support
