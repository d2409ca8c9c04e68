// SPDX-License-Identifier: MIT
#include "linux/system/glib_background_executor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "headset/battery_monitor.h"
#include "linux/system/glib_main_queue.h"
#include "platform/power_report.h"
#include "platform/services.h"

namespace hushwick::linux_platform {
namespace {

using testing::runUntil;

int niceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(GlibBackgroundExecutor, WorkRunsOffTheMainThreadAtLowPriorityAndHandsItsResultBack) {
  GlibMainQueue queue;
  GlibBackgroundExecutor executor;
  const int mainNice = niceOfThisThread();

  struct Seen {
    bool onMainThread = true;
    int nice = 0;
  };
  bool handedBack = false;
  bool handOverOnMain = false;
  Seen seen;
  executor.submit([&queue, &seen, &handedBack, &handOverOnMain] {
    const Seen here{queue.isMainThread(), niceOfThisThread()};
    queue.async([&, here] {
      seen = here;
      handOverOnMain = queue.isMainThread();
      handedBack = true;
    });
  });

  ASSERT_TRUE(runUntil([&] { return handedBack; }));
  EXPECT_FALSE(seen.onMainThread);
  EXPECT_GT(seen.nice, mainNice);
  EXPECT_TRUE(handOverOnMain);
  EXPECT_EQ(niceOfThisThread(), mainNice);
}

TEST(GlibBackgroundExecutor, EveryItemRuns) {
  GlibBackgroundExecutor executor;
  constexpr int kItems = 50;
  std::atomic<int> ran{0};
  for (int i = 0; i < kItems; ++i) executor.submit([&ran] { ++ran; });
  EXPECT_TRUE(runUntil([&] { return ran == kItems; })) << ran;
}

TEST(GlibBackgroundExecutor, DestructionWaitsForTheItemInProgress) {
  auto executor = std::make_unique<GlibBackgroundExecutor>();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  executor->submit([&] {
    started = true;
    // Work that is still going on when the destructor is entered.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end) std::this_thread::yield();
    finished = true;
  });
  ASSERT_TRUE(runUntil([&] { return started.load(); }));

  executor.reset();
  EXPECT_TRUE(finished);
}

// A power report whose first `hangs` requests never answer until released, as a service that
// stopped answering would; later ones give the headset's line.
class HangingPowerReport final : public PowerReportSource {
 public:
  explicit HangingPowerReport(int hangs) : hangsLeft_(hangs) {}

  std::optional<PowerReport> report() override {
    std::unique_lock lock(mutex_);
    if (hangsLeft_ == 0) return PowerReportText("-Jabra Speak2 75 (id=77) 20%; discharging\n");
    --hangsLeft_;
    ++hung_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return std::nullopt;
  }

  [[nodiscard]] int hung() {
    const std::lock_guard lock(mutex_);
    return hung_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int hangsLeft_;
  int hung_ = 0;
  bool released_ = false;
};

// Two readings that never finish, then a third: it is read and published at once, on the real
// executor and the real main loop. The hung ones end after the monitor is gone and publish
// nothing.
TEST(GlibBackgroundExecutor, HungReadingsNeverHoldUpALaterOne) {
  GlibMainQueue queue;
  fakes::RecordingLogSink log;
  HangingPowerReport power(2);
  {
    GlibBackgroundExecutor executor;
    Services services;
    services.mainQueue = &queue;
    services.background = &executor;
    services.powerReport = &power;
    services.logSink = &log;
    {
      BatteryMonitor monitor(services, "Jabra");  // the first reading, at construction
      monitor.refresh();
      ASSERT_TRUE(runUntil([&] { return power.hung() == 2; })) << power.hung();

      bool completed = false;
      monitor.refresh([&completed] { completed = true; });
      const bool published = runUntil([&] { return completed; });
      EXPECT_TRUE(published) << "a reading waited for the hung ones";
      EXPECT_EQ(monitor.level(), published ? std::optional<std::int64_t>(20) : std::nullopt);
    }
    power.release();
  }  // waits for the hung readings to end
  testing::runPending();
}

TEST(GlibBackgroundExecutor, ItemsRunTogetherEachOnAThreadOfItsOwn) {
  constexpr int kItems = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  {
    GlibBackgroundExecutor executor;
    for (int i = 0; i < kItems; ++i) {
      executor.submit([&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
      });
    }
    std::unique_lock lock(mutex);
    // Every item is under way before any has finished.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return started == kItems; }))
        << started;
    release = true;
    changed.notify_all();
  }
  EXPECT_EQ(started, kItems);
}

}  // namespace
}  // namespace hushwick::linux_platform
