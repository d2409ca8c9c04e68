// SPDX-License-Identifier: MIT
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "linux/system/glib_glue.h"
#include "platform/lifetime.h"
#include "platform/main_queue.h"

namespace hushwick::linux_platform {

// The main queue on GLib's default main context, which the program's main loop runs.
//
// Delayed items are kept in due order here and one GLib timeout source is armed for the
// earliest, so items run strictly in due order (and same-due items in the order they were
// scheduled) even when several fall due during one main-loop iteration, where GLib itself would
// dispatch separate sources in attachment order. Hand-overs from other threads go through a
// locked list and one source that wakes the context. Destroying the queue removes every source
// it attached, its repeating timers' included: nothing it was given runs afterwards.
//
// Construct it on the thread that runs the main loop; it remembers that thread as the main one.
// It must outlive every thread that may still hand work to it.
class GlibMainQueue final : public MainQueue {
 public:
  GlibMainQueue();
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void asyncAfter(double delaySeconds, WorkItem item) override;
  void async(std::function<void()> work) override;
  [[nodiscard]] std::unique_ptr<RepeatingTimer> scheduleRepeating(
      double intervalSeconds, std::function<void()> action) override;
  [[nodiscard]] bool isMainThread() const override;

 private:
  struct HandOverSource;
  struct TimerState;
  class Timer;

  // Monotonic microseconds (g_get_monotonic_time) at which an item falls due, and a tie-break.
  using DueKey = std::pair<std::int64_t, std::uint64_t>;

  void armDelayTimer();
  void runDueItems();
  void runHandOvers();
  [[nodiscard]] bool hasHandOvers() const;

  static gboolean onDelayTimer(gpointer self);
  static gboolean handOverPrepare(GSource* source, gint* timeout);
  static gboolean handOverCheck(GSource* source);
  static gboolean handOverDispatch(GSource* source, GSourceFunc callback, gpointer data);
  static const GSourceFuncs kHandOverFuncs;

  GMainContext* context_;
  std::thread::id mainThread_;

  std::multimap<DueKey, WorkItem> delayed_;
  std::uint64_t sequence_ = 0;
  std::int64_t armedFor_ = 0;  // due time of the armed timeout, meaningful while it exists
  GlibSource delayTimer_;

  mutable std::mutex handOverMutex_;
  std::deque<std::function<void()>> handOvers_;
  GlibSource handOverSource_;

  std::vector<std::weak_ptr<TimerState>> timers_;

  // Lets a dispatch loop notice that a work item destroyed the queue under it.
  LifetimeToken lifetime_;
};

}  // namespace hushwick::linux_platform
