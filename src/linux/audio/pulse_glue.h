// SPDX-License-Identifier: MIT
#pragma once

// Ownership of libpulse handles. Each handle here is held by exactly one owner, so plain
// FreeablePtrs with the library's release calls are enough; nothing hands out extra references.

#include <pulse/context.h>
#include <pulse/glib-mainloop.h>
#include <pulse/operation.h>

#include <memory>

#include "linux/system/freeable_ptr.h"

namespace hushwick::linux_platform {

// One reference to a pending operation, adopted from the call that started it. Letting it go
// does not stop the operation: its callback still runs unless `cancelPulseOperation` came first.
using PulseOperation = FreeablePtr<pa_operation, pa_operation_unref>;

// Stops the operation's callback for good, then drops the reference.
inline void cancelPulseOperation(PulseOperation& operation) noexcept {
  if (!operation) return;
  pa_operation_cancel(operation.get());
  operation.reset();
}

inline void releasePulseContext(pa_context* context) noexcept {
  // The callbacks point into the object that owned the context; disconnecting announces a
  // last state change, which must not reach that object any more.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

// A connection to the sound server, adopted from pa_context_new. Releasing it disconnects and
// cancels every operation still pending on it.
using PulseContext = FreeablePtr<pa_context, releasePulseContext>;

// libpulse's event sources on a GMainContext. Every context made on it must be released first.
using PulseGlibMainloop = FreeablePtr<pa_glib_mainloop, pa_glib_mainloop_free>;

}  // namespace hushwick::linux_platform
