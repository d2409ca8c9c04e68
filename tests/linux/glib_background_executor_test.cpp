#include "linux/glib_background_executor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "glib_test_support.h"
#include "linux/glib_main_queue.h"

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

}  // namespace
}  // namespace hushwick::linux_platform
