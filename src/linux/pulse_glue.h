#pragma once

// Ownership of libpulse handles. Each handle here is held by exactly one owner, so plain
// unique_ptrs with the library's release calls are enough; nothing hands out extra references.

#include <pulse/context.h>
#include <pulse/glib-mainloop.h>
#include <pulse/operation.h>

#include <memory>

namespace hushwick::linux_platform {

struct PulseOperationUnref {
  void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};

// One reference to a pending operation, adopted from the call that started it. Letting it go
// does not stop the operation: its callback still runs unless `cancelPulseOperation` came first.
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

// Stops the operation's callback for good, then drops the reference.
inline void cancelPulseOperation(PulseOperation& operation) noexcept {
  if (!operation) return;
  pa_operation_cancel(operation.get());
  operation.reset();
}

struct PulseContextRelease {
  void operator()(pa_context* context) const noexcept {
    // The callbacks point into the object that owned the context; disconnecting announces a
    // last state change, which must not reach that object any more.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

// A connection to the sound server, adopted from pa_context_new. Releasing it disconnects and
// cancels every operation still pending on it.
using PulseContext = std::unique_ptr<pa_context, PulseContextRelease>;

struct PulseGlibMainloopFree {
  void operator()(pa_glib_mainloop* mainloop) const noexcept { pa_glib_mainloop_free(mainloop); }
};

// libpulse's event sources on a GMainContext. Every context made on it must be released first.
using PulseGlibMainloop = std::unique_ptr<pa_glib_mainloop, PulseGlibMainloopFree>;

}  // namespace hushwick::linux_platform
