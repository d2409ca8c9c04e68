// SPDX-License-Identifier: MIT
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/worker_thread.h"

namespace hushwick::linux_platform {

// A worker thread running a GLib main context of its own, made the thread-default context
// there: sources that the work attaches to the thread-default context (the accessibility
// adapter's turn ends and idle timers) run on the worker, between items.
//
// One item per loop iteration, dispatched below idle priority, so that whatever an item left
// for the loop (the end of its turn) runs before the next item starts.
//
// Destroying the worker waits for the item under way and drops those not started: their results
// would only be handed to a program that is going away.
class GlibWorkerThread final : public WorkerThread {
 public:
  explicit GlibWorkerThread(const char* name);
  GlibWorkerThread(const GlibWorkerThread&) = delete;
  GlibWorkerThread& operator=(const GlibWorkerThread&) = delete;
  ~GlibWorkerThread() override;

  void submit(std::function<void()> work) override;

 private:
  static gpointer run(gpointer self);
  static gboolean runNext(gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  GThread* thread_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  // Guarded by mutex_: the items not yet started, and whether a source is attached to run them.
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

}  // namespace hushwick::linux_platform
