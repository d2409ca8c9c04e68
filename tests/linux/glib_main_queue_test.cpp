// SPDX-License-Identifier: MIT
#include "linux/system/glib_main_queue.h"
#include "fakes/named_cases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glib_test_support.h"

namespace hushwick::linux_platform {
namespace {

using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

using namespace std::chrono_literals;
using testing::runUntil;

// Keeps the main loop from running until `duration` has passed, so that everything scheduled
// shorter than that is overdue at once and has to be sorted out within one iteration.
void blockMainThreadFor(std::chrono::milliseconds duration) {
  const gint64 until = g_get_monotonic_time() + duration.count() * 1000;
  while (g_get_monotonic_time() < until) std::this_thread::yield();
}

struct OrderCase {
  const char* name;
  bool loopBusyUntilAllDue;
};

class DelayedOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DelayedOrder, ItemsRunInDueOrderAndSameDueInSchedulingOrder) {
  GlibMainQueue queue;
  std::vector<std::string> ran;
  const auto record = [&ran](const char* name) {
    return WorkItem([&ran, name] { ran.emplace_back(name); });
  };
  queue.asyncAfter(0.06, record("late"));
  queue.asyncAfter(0.02, record("early-1"));
  queue.asyncAfter(0.04, record("middle"));
  queue.asyncAfter(0.02, record("early-2"));
  queue.asyncAfter(0.0, record("now"));
  queue.asyncAfter(0.02, record("early-3"));

  if (GetParam().loopBusyUntilAllDue) blockMainThreadFor(80ms);
  ASSERT_TRUE(runUntil([&] { return ran.size() == 6; }));
  EXPECT_EQ(ran,
            (std::vector<std::string>{"now", "early-1", "early-2", "early-3", "middle", "late"}));
}

INSTANTIATE_TEST_SUITE_P(GlibMainQueue, DelayedOrder,
                         ::testing::Values(OrderCase{"WhileTheLoopRuns", false},
                                           OrderCase{"AllOverdueInOneIteration", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GlibMainQueue, CancelledItemNeverRuns) {
  GlibMainQueue queue;
  bool cancelledRan = false;
  bool laterRan = false;
  WorkItem cancelled([&] { cancelledRan = true; });
  queue.asyncAfter(0.01, cancelled);
  queue.asyncAfter(0.03, WorkItem([&] { laterRan = true; }));
  // Cancelling a copy cancels the queued item too.
  WorkItem(cancelled).cancel();

  ASSERT_TRUE(runUntil([&] { return laterRan; }));
  EXPECT_FALSE(cancelledRan);
}

TEST(GlibMainQueue, ItemCancelledByAnEarlierOneDueTogetherNeverRuns) {
  GlibMainQueue queue;
  bool secondRan = false;
  bool markerRan = false;
  WorkItem second([&] { secondRan = true; });
  queue.asyncAfter(0.01, WorkItem([second] { second.cancel(); }));
  queue.asyncAfter(0.01, second);
  queue.asyncAfter(0.02, WorkItem([&] { markerRan = true; }));

  blockMainThreadFor(30ms);
  ASSERT_TRUE(runUntil([&] { return markerRan; }));
  EXPECT_FALSE(secondRan);
}

TEST(GlibMainQueue, AsyncIsAlwaysDeferredEvenOnTheMainThread) {
  GlibMainQueue queue;
  bool ran = false;
  queue.async([&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(runUntil([&] { return ran; }));
}

TEST(GlibMainQueue, AsyncFromAnotherThreadRunsOnTheMainThreadInOrder) {
  GlibMainQueue queue;
  EXPECT_TRUE(queue.isMainThread());

  constexpr int kCount = 200;
  std::vector<int> order;
  bool allOnMain = true;
  std::atomic<bool> workerSawMainThread{true};
  std::thread worker([&] {
    workerSawMainThread = queue.isMainThread();
    for (int i = 0; i < kCount; ++i) {
      queue.async([&, i] {
        allOnMain = allOnMain && queue.isMainThread();
        order.push_back(i);
      });
    }
  });

  const bool done = runUntil([&] { return order.size() == kCount; });
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(workerSawMainThread);
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
}

TEST(GlibMainQueue, HandOversFromSeveralThreadsAllArrive) {
  GlibMainQueue queue;
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  int arrived = 0;
  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) queue.async([&] { ++arrived; });
    });
  }
  const bool done = runUntil([&] { return arrived == kThreads * kEach; });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(done) << arrived;
}

enum class StopBy { destroyingFromOutside, invalidatingInsideItsAction, destroyingInsideItsAction };

struct StopCase {
  const char* name;
  StopBy how;
};

class RepeatingTimerStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(RepeatingTimerStop, FiresRepeatedlyThenNeverAgain) {
  GlibMainQueue queue;
  int fired = 0;
  std::unique_ptr<RepeatingTimer> timer;
  timer = queue.scheduleRepeating(0.005, [&] {
    ++fired;
    if (fired < 3) return;
    if (GetParam().how == StopBy::invalidatingInsideItsAction) timer->invalidate();
    if (GetParam().how == StopBy::destroyingInsideItsAction) timer.reset();
  });

  ASSERT_TRUE(runUntil([&] { return fired >= 3; }));
  if (GetParam().how == StopBy::destroyingFromOutside) timer.reset();
  const int firedWhenStopped = fired;

  // Long enough for several more intervals.
  bool markerRan = false;
  queue.asyncAfter(0.05, WorkItem([&] { markerRan = true; }));
  ASSERT_TRUE(runUntil([&] { return markerRan; }));
  EXPECT_EQ(fired, firedWhenStopped);
  EXPECT_EQ(firedWhenStopped, 3);
}

INSTANTIATE_TEST_SUITE_P(
    GlibMainQueue, RepeatingTimerStop,
    ::testing::Values(StopCase{"DestroyedFromOutside", StopBy::destroyingFromOutside},
                      StopCase{"InvalidatedInsideItsAction", StopBy::invalidatingInsideItsAction},
                      StopCase{"DestroyedInsideItsAction", StopBy::destroyingInsideItsAction}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GlibMainQueue, DestroyingTheQueueRunsNothingItWasGiven) {
  auto queue = std::make_unique<GlibMainQueue>();
  int ran = 0;
  queue->asyncAfter(0.0, WorkItem([&] { ++ran; }));
  queue->asyncAfter(0.01, WorkItem([&] { ++ran; }));
  queue->async([&] { ++ran; });
  std::thread([&] { queue->async([&] { ++ran; }); }).join();
  auto timer = queue->scheduleRepeating(0.005, [&] { ++ran; });
  queue.reset();

  GlibMainQueue later;
  bool markerRan = false;
  later.asyncAfter(0.05, WorkItem([&] { markerRan = true; }));
  ASSERT_TRUE(runUntil([&] { return markerRan; }));
  EXPECT_EQ(ran, 0);
  timer.reset();  // a timer outliving its queue is harmless
}

TEST(GlibMainQueue, ItemThatDestroysTheQueueEndsItsRun) {
  auto queue = std::make_unique<GlibMainQueue>();
  bool destroyed = false;
  bool afterRan = false;
  bool handOverRan = false;
  queue->asyncAfter(0.01, WorkItem([&] {
                      queue.reset();
                      destroyed = true;
                    }));
  queue->asyncAfter(0.01, WorkItem([&] { afterRan = true; }));
  blockMainThreadFor(20ms);
  ASSERT_TRUE(runUntil([&] { return destroyed; }));

  queue = std::make_unique<GlibMainQueue>();
  queue->async([&] { queue.reset(); });
  queue->async([&] { handOverRan = true; });
  ASSERT_TRUE(runUntil([&] { return queue == nullptr; }));

  GlibMainQueue later;
  bool markerRan = false;
  later.asyncAfter(0.03, WorkItem([&] { markerRan = true; }));
  ASSERT_TRUE(runUntil([&] { return markerRan; }));
  EXPECT_FALSE(afterRan);
  EXPECT_FALSE(handOverRan);
}

}  // namespace
}  // namespace hushwick::linux_platform
