// SPDX-License-Identifier: MIT
#pragma once

// Running GLib's default main context in adapter tests: until a condition holds, never for a
// fixed time.

#include <glib.h>

#include <chrono>
#include <functional>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform::testing {

// Iterates the default main context until `done()` holds or `timeout` has passed; returns
// whether it holds. A short wake-up keeps the condition checked when it is made true by
// another thread rather than by a source of this context.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  GMainContext* context = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout.count()) * 1000;
  GlibSource wakeUp(g_timeout_source_new(5));
  g_source_set_callback(
      wakeUp.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(wakeUp.get(), context);
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return done();
    g_main_context_iteration(context, TRUE);
  }
  return true;
}

// Runs whatever is ready now without waiting, e.g. to show that nothing is left to run.
inline void runPending() {
  while (g_main_context_iteration(g_main_context_default(), FALSE) != 0) {
  }
}

}  // namespace hushwick::linux_platform::testing
