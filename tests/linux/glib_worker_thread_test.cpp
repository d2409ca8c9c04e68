// SPDX-License-Identifier: MIT
#include "linux/system/glib_worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "glib_test_support.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"

namespace hushwick::linux_platform {
namespace {

using testing::runUntil;

TEST(GlibWorkerThread, ItemsRunInOrderOffTheMainThreadWithTheirOwnMainContext) {
  GlibMainQueue queue;
  GlibWorkerThread worker("test-worker");
  std::vector<int> order;
  bool offMain = true;
  bool ownContext = true;
  for (int i = 0; i < 20; ++i) {
    worker.submit([&queue, &order, &offMain, &ownContext, i] {
      const bool off = !queue.isMainThread();
      GMainContext* context = g_main_context_get_thread_default();
      const bool own = context != nullptr && context != g_main_context_default();
      queue.async([&, i, off, own] {
        order.push_back(i);
        offMain = offMain && off;
        ownContext = ownContext && own;
      });
    });
  }
  ASSERT_TRUE(runUntil([&] { return order.size() == 20; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(offMain);
  EXPECT_TRUE(ownContext);
}

// What an item leaves for its thread's loop (an idle source, as the end of an accessibility
// turn) runs before the next item starts.
TEST(GlibWorkerThread, WhatAnItemLeavesForTheLoopRunsBeforeTheNextItem) {
  GlibMainQueue queue;
  GlibWorkerThread worker("test-worker");
  struct Shared {
    std::vector<const char*> events;
    GlibSource idle;
  };
  auto shared = std::make_shared<Shared>();
  std::atomic<bool> done{false};
  worker.submit([shared] {
    shared->events.push_back("first item");
    shared->idle = GlibSource::idle(
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Shared*>(data);
          s->events.push_back("idle");
          s->idle = GlibSource();
          return G_SOURCE_REMOVE;
        },
        shared.get(), g_main_context_get_thread_default());
  });
  worker.submit([shared, &done] {
    shared->events.push_back("second item");
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  EXPECT_EQ(shared->events, (std::vector<const char*>{"first item", "idle", "second item"}));
}

TEST(GlibWorkerThread, DestroyingItWaitsForTheItemUnderWayAndDropsTheRest) {
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  {
    GlibWorkerThread worker("test-worker");
    worker.submit([&] {
      started = true;
      g_usleep(50000);
      ++ran;
    });
    for (int i = 0; i < 5; ++i) worker.submit([&] { ++ran; });
    const gint64 deadline = g_get_monotonic_time() + gint64{5} * G_USEC_PER_SEC;
    while (!started && g_get_monotonic_time() < deadline) g_thread_yield();
    ASSERT_TRUE(started.load());
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace hushwick::linux_platform
