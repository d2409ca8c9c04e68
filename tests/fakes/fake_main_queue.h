// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"

namespace hushwick::fakes {

// Virtual time: the clock moves only when a test advances it, and the queue runs what falls due
// on the way, in due-time order; items due at the same time run in the order they were queued.
// Hand-overs (`async`) run at the next advance or drain, before timed items due then.
//
// Two clocks, as on a real system: the monotonic one times the queue and only moves with
// `advance`; the wall clock moves with it and can also be stepped either way on its own
// (`stepWallClock`), as a time server or a manual change would.
class FakeMainQueue final : public MainQueue, public Clock {
 public:
  explicit FakeMainQueue(Timestamp start = Timestamp{Seconds{1'800'000'000.0}})
      : wallAtStart_(start) {}

  // MainQueue
  void asyncAfter(double delaySeconds, WorkItem item) override;
  void async(std::function<void()> work) override;
  std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds,
                                                    std::function<void()> action) override;
  [[nodiscard]] bool isMainThread() const override { return onMainThread; }

  // Clock: short time is the 24-hour "HH:MM" of the virtual wall-clock time in UTC.
  [[nodiscard]] Timestamp now() const override;
  [[nodiscard]] MonotonicTime monotonicNow() const override { return now_; }
  [[nodiscard]] std::string shortTimeOfDay(Timestamp t) const override;

  // Moves time forward by `seconds`, running everything that falls due, at its due time.
  void advance(double seconds);
  // Sets the wall clock forward (positive) or back (negative) by `seconds` at once; the
  // monotonic clock and everything queued stay where they are.
  void stepWallClock(double seconds) { wallStep_ += seconds; }
  // Runs hand-overs and anything due now, without moving time.
  void drain() { advance(0.0); }

  [[nodiscard]] std::size_t pendingCount() const;
  [[nodiscard]] std::size_t activeTimerCount() const;
  // The moments at which the queue ran something, as many as a real main loop would have woken
  // for: items due at one moment share a wake-up, and a timer invalidated before it fell due
  // costs none.
  [[nodiscard]] std::size_t wakeUps() const { return wakeUps_; }

  bool onMainThread = true;

 private:
  struct TimerState {
    double interval;
    std::function<void()> action;
    bool valid = true;
  };
  class Timer;

  void push(MonotonicTime due, std::function<void()> run);
  void armTimer(const std::shared_ptr<TimerState>& timer, MonotonicTime due);

  // The monotonic clock starts at an arbitrary reading, far from the wall clock's, so that a
  // test mixing the two up shows.
  static constexpr MonotonicTime kMonotonicStart{Seconds{5000.0}};
  Timestamp wallAtStart_;
  double wallStep_ = 0.0;
  MonotonicTime now_ = kMonotonicStart;
  std::uint64_t sequence_ = 0;
  std::multimap<std::tuple<MonotonicTime, std::uint64_t>, std::function<void()>> queue_;
  std::vector<std::weak_ptr<TimerState>> timers_;
  std::size_t wakeUps_ = 0;
  std::optional<MonotonicTime> lastWakeUp_;
  // Set by the item just run when it found nothing to do (its timer gone).
  bool ranIdle_ = false;
};

}  // namespace hushwick::fakes
