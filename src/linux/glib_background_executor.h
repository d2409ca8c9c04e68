#pragma once

#include <glib.h>

#include <atomic>
#include <functional>

#include "platform/background_executor.h"

namespace hushwick::linux_platform {

// Background work on a GLib thread pool of its own: two threads, each lowered to a background
// scheduling priority (nice 10) as a utility-class queue would be, so a tool run never competes
// with the main loop.
//
// Destroying the executor waits for the items already running and drops those not yet started:
// their results would only be handed to a program that is going away.
class GlibBackgroundExecutor final : public BackgroundExecutor {
 public:
  GlibBackgroundExecutor();
  ~GlibBackgroundExecutor() override;
  GlibBackgroundExecutor(const GlibBackgroundExecutor&) = delete;
  GlibBackgroundExecutor& operator=(const GlibBackgroundExecutor&) = delete;

  void submit(std::function<void()> work) override;

 private:
  static void runItem(gpointer item, gpointer self);

  std::atomic<bool> stopping_{false};
  GThreadPool* pool_ = nullptr;
};

}  // namespace hushwick::linux_platform
