// SPDX-License-Identifier: MIT
#include "linux/system/glib_background_executor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

namespace {

constexpr const char* kThreadName = "hushwick-bg";
// The niceness of a background thread; the main thread keeps the process's own.
constexpr int kBackgroundNice = 10;

void lowerThisThreadsPriority() {
  // Linux applies setpriority to one thread when given its thread id. The thread is ours alone
  // and ends with its item, so no other work inherits the priority.
  const auto tid = static_cast<id_t>(gettid());
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current < kBackgroundNice) setpriority(PRIO_PROCESS, tid, kBackgroundNice);
}

}  // namespace

struct GlibBackgroundExecutor::Item {
  GlibBackgroundExecutor* executor;
  std::function<void()> work;
};

GlibBackgroundExecutor::~GlibBackgroundExecutor() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  allFinished_.wait(lock, [this] { return running_ == 0; });
}

void GlibBackgroundExecutor::submit(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    ++running_;
  }
  auto item = std::make_unique<Item>(Item{this, std::move(work)});
  GErrorSlot error;
  GThread* thread =
      g_thread_try_new(kThreadName, &GlibBackgroundExecutor::runItem, item.get(), error.out());
  if (thread == nullptr) {
    g_warning("no background thread for a work item, which is dropped: %s",
              error.message().c_str());
    item.reset();
    itemFinished();
    return;
  }
  // From here on the thread owns the item. Nobody joins it: the destructor waits for the count
  // instead, and dropping our reference lets the thread's resources go when it ends.
  static_cast<void>(item.release());
  g_thread_unref(thread);
}

gpointer GlibBackgroundExecutor::runItem(gpointer item) {
  std::unique_ptr<Item> own(static_cast<Item*>(item));
  lowerThisThreadsPriority();
  own->work();
  GlibBackgroundExecutor* executor = own->executor;
  // What the work holds goes before the executor hears it has finished: nothing of the work
  // outlives the executor.
  own.reset();
  executor->itemFinished();
  return nullptr;
}

void GlibBackgroundExecutor::itemFinished() {
  // Notified under the lock: once it is released the destructor may return, and this thread
  // touches nothing of the executor after that.
  const std::lock_guard lock(mutex_);
  --running_;
  if (running_ == 0) allFinished_.notify_all();
}

}  // namespace hushwick::linux_platform
