// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <utility>

namespace hushwick {

// A unit of work that can be cancelled until it starts. Copies share one item: cancelling any
// copy cancels all, and a cancelled item that has not started never runs.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> body)
      : state_(std::make_shared<State>(State{std::move(body), false})) {}

  void cancel() const { state_->cancelled = true; }
  [[nodiscard]] bool isCancelled() const { return state_->cancelled; }

  // What a queue calls when the item is due.
  void perform() const {
    if (state_->cancelled) return;
    // Keep the body alive while it runs, even if it drops the last other copy of this item.
    const auto keep = state_;
    keep->body();
  }

 private:
  struct State {
    std::function<void()> body;
    bool cancelled;
  };
  std::shared_ptr<State> state_;
};

// A repeating timer; it stops for good when invalidated or destroyed.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void invalidate() = 0;
};

// The main thread's queue and run loop. All program state lives on this thread.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  // Runs `item` on the main thread `delaySeconds` from now, unless it was cancelled first.
  // Items due at the same time run in the order they were scheduled. Main thread only.
  virtual void asyncAfter(double delaySeconds, WorkItem item) = 0;

  // Hands `work` over to the main thread; callable from any thread.
  virtual void async(std::function<void()> work) = 0;

  // Fires `action` on the main thread every `intervalSeconds`, the first time one interval from
  // now, until the returned timer is invalidated or destroyed. Main thread only.
  [[nodiscard]] virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(
      double intervalSeconds, std::function<void()> action) = 0;

  [[nodiscard]] virtual bool isMainThread() const = 0;
};

// Handlers entered from a platform callback check that they run on the main thread.
#define HUSHWICK_ASSERT_MAIN_THREAD(queue) assert((queue).isMainThread())

}  // namespace hushwick
