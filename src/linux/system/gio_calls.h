// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {

// The asynchronous GIO calls of one owner, as the owner's member: each completion is a lambda,
// run on the context the call was made on, and none runs once the owner is gone. Destroying the
// member cancels its GCancellable, which every call was given: GIO then ends the calls under way
// promptly and still invokes each callback once, which frees the lambda without running it. The
// cancellable is the lifetime token: it is cancelled by this destructor and nothing else, and
// checked on the thread that destroys it (the owner's), so nothing can vanish in between.
class GioCalls {
 public:
  // What a GIO call wants for its completion: pass all three.
  struct Completion {
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer data;
  };

  GioCalls() : cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}
  GioCalls(const GioCalls&) = delete;
  GioCalls& operator=(const GioCalls&) = delete;
  ~GioCalls() { g_cancellable_cancel(cancellable_.get()); }

  // `then(source, result)` for one call; the lambda calls the call's `_finish`.
  [[nodiscard]] Completion then(std::function<void(GObject*, GAsyncResult*)> then) const {
    return {cancellable_.get(), &GioCalls::completed, new Pending{cancellable_, std::move(then)}};
  }

  // A method call whose `then(reply, error)` gets the reply (null on failure) or the error.
  void call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
            const char* method, GVariant* parameters, const GVariantType* replyType,
            GDBusCallFlags flags, int timeoutMilliseconds,
            std::function<void(GVariantPtr reply, const GError* error)> then) const {
    const Completion completion =
        this->then([then = std::move(then)](GObject* source, GAsyncResult* result) {
          GErrorSlot error;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          then(std::move(reply), error.get());
        });
    g_dbus_connection_call(connection, name, path, interface, method, parameters, replyType, flags,
                           timeoutMilliseconds, completion.cancellable, completion.callback,
                           completion.data);
  }

 private:
  struct Pending {
    GObjectRef<GCancellable> cancellable;
    std::function<void(GObject*, GAsyncResult*)> then;
  };

  static void completed(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // What the call brought (a reply, a connection) goes with its result, unread.
    if (g_cancellable_is_cancelled(pending->cancellable.get()) != 0) return;
    pending->then(source, result);
  }

  GObjectRef<GCancellable> cancellable_;
};

}  // namespace hushwick::linux_platform
