// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace hushwick::fakes {

// A scripted process runner. Each executable path has its scripts: runs use them up in order,
// and the last one stays for every later run. A path without scripts is missing: its runs fail
// to launch, as a real launcher's would. Safe to call from background threads.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  struct Script {
    enum class Kind { output, launchFailure, neverExits };
    Kind kind = Kind::launchFailure;
    std::string bytes;

    static Script output(std::string bytes) { return {Kind::output, std::move(bytes)}; }
    static Script launchFailure() { return {Kind::launchFailure, {}}; }
    // The program runs until the test calls releaseHungRuns(); then it ends without output.
    static Script neverExits() { return {Kind::neverExits, {}}; }
  };

  struct Call {
    std::string executable;
    std::vector<std::string> arguments;
  };

  ~FakeProcessLauncher() override { releaseHungRuns(); }

  void script(const std::string& executable, Script script);

  // ProcessLauncher
  std::optional<std::string> run(const std::string& executable,
                                 const std::vector<std::string>& arguments) override;

  [[nodiscard]] std::vector<Call> calls() const;

  // Waits, up to `timeout`, until `count` runs are blocked in never-exiting programs.
  bool waitUntilHung(std::size_t count, std::chrono::milliseconds timeout);
  // Lets every blocked run return, and every later never-exiting run return at once: for tests
  // that have to join their background threads.
  void releaseHungRuns();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Script>> scripts_;
  std::vector<Call> calls_;
  std::size_t hung_ = 0;
  bool released_ = false;
};

}  // namespace hushwick::fakes
