// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

#include "platform/background_executor.h"

namespace hushwick::fakes {

// Background work that runs only when a test says so, on the test's thread, in any order the
// test chooses: items finish out of order, or never.
class FakeBackgroundExecutor final : public BackgroundExecutor {
 public:
  void submit(std::function<void()> work) override { pending_.push_back(std::move(work)); }

  [[nodiscard]] std::size_t pendingCount() const { return pending_.size(); }

  // Runs the pending item at `index` (0 is the oldest still pending). Returns false when there
  // is no such item.
  bool runPending(std::size_t index) {
    if (index >= pending_.size()) return false;
    auto work = std::move(pending_[index]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    work();
    return true;
  }
  bool runOldest() { return runPending(0); }
  bool runNewest() { return !pending_.empty() && runPending(pending_.size() - 1); }

  // Runs items oldest first until none is pending, those submitted meanwhile included.
  void runAll() {
    while (runOldest()) {
    }
  }

 private:
  std::deque<std::function<void()>> pending_;
};

}  // namespace hushwick::fakes
