// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

#include "platform/worker_thread.h"

namespace hushwick::fakes {

// A worker that runs nothing until the test says: items wait in submission order and run, on
// the test's thread, when it calls runNext or runAll.
class FakeWorkerThread final : public WorkerThread {
 public:
  void submit(std::function<void()> work) override { items_.push_back(std::move(work)); }

  bool runNext() {
    if (items_.empty()) return false;
    auto item = std::move(items_.front());
    items_.pop_front();
    item();
    return true;
  }
  void runAll() {
    while (runNext()) {
    }
  }
  [[nodiscard]] std::size_t pendingCount() const { return items_.size(); }

 private:
  std::deque<std::function<void()>> items_;
};

}  // namespace hushwick::fakes
