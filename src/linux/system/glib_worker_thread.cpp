// SPDX-License-Identifier: MIT
#include "linux/system/glib_worker_thread.h"

#include <utility>

namespace hushwick::linux_platform {
GlibWorkerThread::GlibWorkerThread(const char* name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = g_thread_new(name, &GlibWorkerThread::run, this);
}

GlibWorkerThread::~GlibWorkerThread() {
  stopping_.store(true, std::memory_order_release);
  // Quit from inside the loop: a quit before the loop has started would be lost.
  g_main_context_invoke_full(
      context_, G_PRIORITY_HIGH,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_thread_join(thread_);
  g_main_loop_unref(loop_);
  // Destroys the items never started, and any source the work left attached.
  g_main_context_unref(context_);
}

gpointer GlibWorkerThread::run(gpointer self) {
  auto* worker = static_cast<GlibWorkerThread*>(self);
  g_main_context_push_thread_default(worker->context_);
  g_main_loop_run(worker->loop_);
  g_main_context_pop_thread_default(worker->context_);
  return nullptr;
}

void GlibWorkerThread::submit(std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  items_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  // Below the idle sources of the work itself.
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(source, &GlibWorkerThread::runNext, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean GlibWorkerThread::runNext(gpointer self) {
  auto* worker = static_cast<GlibWorkerThread*>(self);
  std::function<void()> item;
  {
    const std::lock_guard lock(worker->mutex_);
    if (worker->items_.empty() || worker->stopping_.load(std::memory_order_acquire)) {
      worker->scheduled_ = false;
      return G_SOURCE_REMOVE;
    }
    item = std::move(worker->items_.front());
    worker->items_.pop_front();
  }
  item();
  // One item per iteration: the next waits until the loop has dispatched what this one left.
  const std::lock_guard lock(worker->mutex_);
  if (!worker->items_.empty()) return G_SOURCE_CONTINUE;
  worker->scheduled_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace hushwick::linux_platform
