// SPDX-License-Identifier: MIT
// The battery reading on real background threads. Meant to be run under ThreadSanitizer too:
// the readings run while the main thread publishes, so a reading that touched the monitor
// would show up as a data race.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_main_queue.h"
#include "fakes/fake_process_launcher.h"
#include "fakes/recording_log_sink.h"
#include "headset/battery_monitor.h"
#include "headset/pmset_power_report.h"
#include "platform/background_executor.h"
#include "platform/main_queue.h"
#include "platform/power_report.h"
#include "platform/services.h"

namespace hushwick {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcessLauncher;

constexpr auto kDeadline = 10s;

// A main queue whose hand-overs may come from any thread; the test's thread is the main
// thread and runs them. Timers stay in virtual time and never fire here.
class HandOverQueue final : public MainQueue {
 public:
  void asyncAfter(double delaySeconds, WorkItem item) override {
    timers_.asyncAfter(delaySeconds, std::move(item));
  }
  void async(std::function<void()> work) override {
    {
      const std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(work));
    }
    arrived_.notify_all();
  }
  std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds,
                                                    std::function<void()> action) override {
    return timers_.scheduleRepeating(intervalSeconds, std::move(action));
  }
  [[nodiscard]] bool isMainThread() const override {
    return std::this_thread::get_id() == mainThread_;
  }

  // Runs hand-overs as they arrive until `done` holds; false when the deadline passes first.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [this] { return !inbox_.empty(); })) {
          return done();
        }
        batch.swap(inbox_);
      }
      for (auto& work : batch) work();
    }
    return true;
  }

  // Runs what has arrived; returns how many hand-overs ran.
  std::size_t runArrived() {
    std::deque<std::function<void()>> batch;
    {
      const std::lock_guard lock(mutex_);
      batch.swap(inbox_);
    }
    for (auto& work : batch) work();
    return batch.size();
  }

  [[nodiscard]] std::thread::id mainThread() const { return mainThread_; }

 private:
  const std::thread::id mainThread_ = std::this_thread::get_id();
  fakes::FakeMainQueue timers_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> inbox_;
};

// A concurrent queue in miniature: every item on a thread of its own.
class ThreadPerItemExecutor final : public BackgroundExecutor {
 public:
  ~ThreadPerItemExecutor() override { join(); }
  void submit(std::function<void()> work) override { threads_.emplace_back(std::move(work)); }
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// A fixed report that notes the thread of each request.
class ThreadNotingReport final : public PowerReportSource {
 public:
  explicit ThreadNotingReport(std::string text) : text_(std::move(text)) {}
  std::optional<PowerReport> report() override {
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    return text_;
  }
  [[nodiscard]] std::vector<std::thread::id> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  const std::string text_;
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

class BatteryMonitorThreadTest : public ::testing::Test {
 protected:
  BatteryMonitorThreadTest() {
    services.mainQueue = &queue;
    services.background = &background;
    services.logSink = &log;
  }

  void TearDown() override {
    // Whatever is still under way finishes after the monitor is gone, and must do nothing.
    monitor.reset();
    launcher.releaseHungRuns();
    background.join();
    queue.runArrived();
  }

  HandOverQueue queue;
  FakeProcessLauncher launcher;
  fakes::RecordingLogSink log;
  ThreadPerItemExecutor background;
  Services services;
  std::unique_ptr<BatteryMonitor> monitor;
};

TEST_F(BatteryMonitorThreadTest, ReadsOffTheMainThreadAndPublishesOnIt) {
  ThreadNotingReport power("-Jabra Speak2 75 (id=77) 80%; discharging; 3:10 remaining\n");
  services.powerReport = &power;
  monitor = std::make_unique<BatteryMonitor>(services, "Jabra");

  std::vector<std::thread::id> announcedOn;
  const Cancellable subscription =
      monitor->objectWillChange().sink([&] { announcedOn.push_back(std::this_thread::get_id()); });
  constexpr int kRefreshes = 8;
  int completed = 0;
  for (int i = 0; i < kRefreshes; ++i) {
    monitor->refresh([&] {
      EXPECT_TRUE(queue.isMainThread());
      ++completed;
    });
  }
  ASSERT_TRUE(queue.runUntil([&] { return completed == kRefreshes; }));
  background.join();
  queue.runArrived();

  EXPECT_EQ(monitor->level(), 80);
  EXPECT_FALSE(monitor->isCharging());
  const auto readOn = power.threads();
  EXPECT_EQ(readOn.size(), kRefreshes + 1U);
  for (const auto& id : readOn) EXPECT_NE(id, queue.mainThread());
  // The first reading changes both values; the same reading again announces nothing.
  EXPECT_EQ(announcedOn.size(), 1U);
  for (const auto& id : announcedOn) EXPECT_EQ(id, queue.mainThread());
}

TEST_F(BatteryMonitorThreadTest, ToolThatNeverExitsDoesNotHoldUpLaterReadings) {
  PmsetPowerReport power(launcher);
  services.powerReport = &power;
  launcher.script(PmsetPowerReport::kExecutable, FakeProcessLauncher::Script::neverExits());
  launcher.script(PmsetPowerReport::kExecutable,
                  FakeProcessLauncher::Script::output("-Jabra Speak2 75 (id=77) 20%; charging\n"));

  monitor = std::make_unique<BatteryMonitor>(services, "Jabra");
  ASSERT_TRUE(launcher.waitUntilHung(1, kDeadline));

  bool completed = false;
  monitor->refresh([&] { completed = true; });
  ASSERT_TRUE(queue.runUntil([&] { return completed; }));
  EXPECT_EQ(monitor->level(), 20);
  EXPECT_TRUE(monitor->isCharging());

  // The hung reading ends only after the monitor is gone; its publishing step still arrives.
  monitor.reset();
  launcher.releaseHungRuns();
  background.join();
  EXPECT_EQ(queue.runArrived(), 1U);
}

}  // namespace
}  // namespace hushwick
