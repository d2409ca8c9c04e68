#include "linux/glib_background_executor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "linux/glib_glue.h"

namespace hushwick::linux_platform {

namespace {

constexpr gint kThreads = 2;
// The niceness of a background thread; the main thread keeps the process's own.
constexpr int kBackgroundNice = 10;

void lowerThisThreadsPriority() {
  // Linux applies setpriority to one thread when given its thread id. Once per pool thread:
  // the pool is exclusive, so its threads run nothing but our items.
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  const auto tid = static_cast<id_t>(gettid());
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current < kBackgroundNice) setpriority(PRIO_PROCESS, tid, kBackgroundNice);
}

}  // namespace

GlibBackgroundExecutor::GlibBackgroundExecutor() {
  // Exclusive: these threads are ours alone, so lowering their priority affects no other pool.
  GErrorSlot error;
  pool_ = g_thread_pool_new(&GlibBackgroundExecutor::runItem, this, kThreads, TRUE, error.out());
  if (pool_ == nullptr) {
    g_warning("background threads unavailable, running work on the caller's thread: %s",
              error.message().c_str());
  }
}

GlibBackgroundExecutor::~GlibBackgroundExecutor() {
  stopping_ = true;
  // Not immediate: the pool hands every queued item to runItem, which frees it without running
  // it now that we are stopping; then it waits for the threads to finish.
  if (pool_ != nullptr) g_thread_pool_free(pool_, FALSE, TRUE);
}

void GlibBackgroundExecutor::submit(std::function<void()> work) {
  if (stopping_) return;
  if (pool_ == nullptr) {
    work();
    return;
  }
  // The pool queues the item even when it reports an error (it could not start a thread for
  // it): from here on runItem owns it, and a thread of the pool runs it.
  auto* item =
      new std::function<void()>(std::move(work));  // NOLINT(cppcoreguidelines-owning-memory)
  g_thread_pool_push(pool_, item, nullptr);
}

void GlibBackgroundExecutor::runItem(gpointer item, gpointer self) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(item));
  if (static_cast<GlibBackgroundExecutor*>(self)->stopping_) return;
  lowerThisThreadsPriority();
  (*work)();
}

}  // namespace hushwick::linux_platform
