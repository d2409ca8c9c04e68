// SPDX-License-Identifier: MIT
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/background_executor.h"

namespace hushwick::linux_platform {

// Background work, each item on a GLib thread of its own, lowered to a background scheduling
// priority (nice 10) as a utility-class queue would be, so a tool run never competes with the
// main loop. No item waits for another: one that never finishes (a tool that hangs, a service
// that never answers) holds only its own thread, and every later item starts at once. Threads
// end with their item, so an idle program keeps none.
//
// Destroying the executor waits for the items still running: each hands its result to the
// main queue, which must not be gone when it does.
class GlibBackgroundExecutor final : public BackgroundExecutor {
 public:
  GlibBackgroundExecutor() = default;
  ~GlibBackgroundExecutor() override;
  GlibBackgroundExecutor(const GlibBackgroundExecutor&) = delete;
  GlibBackgroundExecutor& operator=(const GlibBackgroundExecutor&) = delete;

  // Starts a thread for `work`. Where the system cannot start one, the work is dropped with a
  // warning, as if it never finished: running it here could block the main thread.
  void submit(std::function<void()> work) override;

 private:
  struct Item;
  static gpointer runItem(gpointer item);
  void itemFinished();

  std::mutex mutex_;
  std::condition_variable allFinished_;
  int running_ = 0;
  bool stopping_ = false;
};

}  // namespace hushwick::linux_platform
