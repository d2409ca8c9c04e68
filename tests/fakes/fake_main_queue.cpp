// SPDX-License-Identifier: MIT
#include "fakes/fake_main_queue.h"

#include <cmath>
#include <cstdio>

namespace hushwick::fakes {

class FakeMainQueue::Timer final : public RepeatingTimer {
 public:
  explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~Timer() override { invalidate(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void invalidate() override { state_->valid = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

void FakeMainQueue::push(MonotonicTime due, std::function<void()> run) {
  queue_.emplace(std::make_tuple(due, sequence_++), std::move(run));
}

void FakeMainQueue::asyncAfter(double delaySeconds, WorkItem item) {
  push(addSeconds(now_, delaySeconds), [item] { item.perform(); });
}

void FakeMainQueue::async(std::function<void()> work) { push(now_, std::move(work)); }

void FakeMainQueue::armTimer(const std::shared_ptr<TimerState>& timer, MonotonicTime due) {
  std::weak_ptr<TimerState> weak = timer;
  push(due, [this, weak, due] {
    auto state = weak.lock();
    if (!state || !state->valid) {
      ranIdle_ = true;
      return;
    }
    // Re-arm before firing, as a run-loop timer does, so the action may invalidate it.
    armTimer(state, addSeconds(due, state->interval));
    auto action = state->action;
    action();
  });
}

std::unique_ptr<RepeatingTimer> FakeMainQueue::scheduleRepeating(double intervalSeconds,
                                                                 std::function<void()> action) {
  auto state = std::make_shared<TimerState>(TimerState{intervalSeconds, std::move(action)});
  timers_.push_back(state);
  armTimer(state, addSeconds(now_, intervalSeconds));
  return std::make_unique<Timer>(std::move(state));
}

void FakeMainQueue::advance(double seconds) {
  const MonotonicTime end = addSeconds(now_, seconds);
  while (!queue_.empty()) {
    auto first = queue_.begin();
    const MonotonicTime due = std::get<0>(first->first);
    if (due > end) break;
    auto run = std::move(first->second);
    queue_.erase(first);
    if (due > now_) now_ = due;
    ranIdle_ = false;
    run();
    if (!ranIdle_ && (!lastWakeUp_ || now_ > *lastWakeUp_)) {
      ++wakeUps_;
      lastWakeUp_ = now_;
    }
  }
  now_ = end;
}

std::size_t FakeMainQueue::pendingCount() const { return queue_.size(); }

std::size_t FakeMainQueue::activeTimerCount() const {
  std::size_t n = 0;
  for (const auto& weak : timers_) {
    if (auto t = weak.lock(); t && t->valid) ++n;
  }
  return n;
}

Timestamp FakeMainQueue::now() const {
  return addSeconds(wallAtStart_, secondsBetween(kMonotonicStart, now_) + wallStep_);
}

std::string FakeMainQueue::shortTimeOfDay(Timestamp t) const {
  const auto total = static_cast<long long>(std::floor(t.time_since_epoch().count()));
  const long long ofDay = ((total % 86400) + 86400) % 86400;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", ofDay / 3600, (ofDay / 60) % 60);
  return buffer;
}

}  // namespace hushwick::fakes
