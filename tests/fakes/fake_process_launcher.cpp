// SPDX-License-Identifier: MIT
#include "fakes/fake_process_launcher.h"

#include <utility>

namespace hushwick::fakes {

void FakeProcessLauncher::script(const std::string& executable, Script script) {
  const std::lock_guard lock(mutex_);
  scripts_[executable].push_back(std::move(script));
}

std::optional<std::string> FakeProcessLauncher::run(const std::string& executable,
                                                    const std::vector<std::string>& arguments) {
  std::unique_lock lock(mutex_);
  calls_.push_back({executable, arguments});
  const auto found = scripts_.find(executable);
  if (found == scripts_.end() || found->second.empty()) return std::nullopt;
  auto& queue = found->second;
  const Script script = queue.front();
  if (queue.size() > 1) queue.pop_front();

  switch (script.kind) {
    case Script::Kind::output:
      return script.bytes;
    case Script::Kind::launchFailure:
      return std::nullopt;
    case Script::Kind::neverExits:
      ++hung_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --hung_;
      return std::string();
  }
  return std::nullopt;
}

std::vector<FakeProcessLauncher::Call> FakeProcessLauncher::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeProcessLauncher::waitUntilHung(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return hung_ >= count; });
}

void FakeProcessLauncher::releaseHungRuns() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

}  // namespace hushwick::fakes
