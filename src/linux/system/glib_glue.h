// SPDX-License-Identifier: MIT
#pragma once

// Ownership of GLib, GObject and GVariant handles. Every pointer we receive from GLib is held
// by one of these from the moment it arrives, so an early return can never leak or double-free.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "linux/system/freeable_ptr.h"

namespace hushwick::linux_platform {

// A string allocated by GLib (g_strdup, g_shell_quote, ...).
using GCharPtr = FreeablePtr<gchar, g_free>;
// A NULL-terminated string vector (g_shell_parse_argv, g_key_file_get_keys, ...).
using GStrvPtr = FreeablePtr<gchar*, g_strfreev>;
using GErrorPtr = FreeablePtr<GError, g_error_free>;
using GKeyFilePtr = FreeablePtr<GKeyFile, g_key_file_unref>;
using GMainLoopPtr = FreeablePtr<GMainLoop, g_main_loop_unref>;

// A GVariant we own a full reference to. Floating results must be sunk first: use
// adoptVariant, which takes ownership of a full or floating reference alike.
using GVariantPtr = FreeablePtr<GVariant, g_variant_unref>;
inline GVariantPtr adoptVariant(GVariant* v) {
  return GVariantPtr(v != nullptr ? g_variant_take_ref(v) : nullptr);
}

// Collects a GError from a call: `GErrorSlot error; call(..., error.out()); if (error) ...`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }

  [[nodiscard]] GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] const GError* get() const { return error_; }
  [[nodiscard]] std::string message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "";
  }

 private:
  GError* error_ = nullptr;
};

// A reference-counted GObject. The named constructors say where the reference comes from:
// adopt takes over one the caller owns (a `_new` or transfer-full result), ref adds one of its
// own (a borrowed, transfer-none result), sink claims a floating reference.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;

  static GObjectRef adopt(T* object) { return GObjectRef(object); }
  static GObjectRef ref(T* object) {
    if (object != nullptr) g_object_ref(G_OBJECT(object));
    return GObjectRef(object);
  }
  static GObjectRef sink(T* object) {
    if (object != nullptr) g_object_ref_sink(G_OBJECT(object));
    return GObjectRef(object);
  }

  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(G_OBJECT(object_));
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() { reset(); }

  void reset() {
    if (auto* old = std::exchange(object_, nullptr)) g_object_unref(G_OBJECT(old));
  }
  // Hands the reference back to the caller.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

  [[nodiscard]] T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owns one attached GLib source: destroying the owner removes the source from its context, so
// its callback never runs afterwards. Not copyable: exactly one owner decides its lifetime.
// Made attached by the named constructors, which set the callback and attach the source to
// `context` (the default main context when null) in one go.
class GlibSource {
 public:
  GlibSource() = default;
  // Takes over the caller's reference to an attached (or about to be attached) source.
  explicit GlibSource(GSource* source) : source_(source) {}

  // Adopts `source`, made by the caller, and attaches it; `callback` may be null for a source
  // whose functions do the work.
  static GlibSource attach(GSource* source, GSourceFunc callback, gpointer data,
                           GMainContext* context = nullptr) {
    if (callback != nullptr) g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    return GlibSource(source);
  }
  // Due `milliseconds` from now, then again after each dispatch while the callback continues.
  static GlibSource timeout(guint milliseconds, GSourceFunc callback, gpointer data,
                            GMainContext* context = nullptr) {
    return attach(g_timeout_source_new(milliseconds), callback, data, context);
  }
  // The same in whole seconds, which GLib may batch with other such timers to save wake-ups.
  static GlibSource timeoutSeconds(guint seconds, GSourceFunc callback, gpointer data,
                                   GMainContext* context = nullptr) {
    return attach(g_timeout_source_new_seconds(seconds), callback, data, context);
  }
  // Dispatched when the context has nothing of higher priority to do.
  static GlibSource idle(GSourceFunc callback, gpointer data, GMainContext* context = nullptr) {
    return attach(g_idle_source_new(), callback, data, context);
  }

  GlibSource(const GlibSource&) = delete;
  GlibSource& operator=(const GlibSource&) = delete;
  GlibSource(GlibSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  GlibSource& operator=(GlibSource&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  ~GlibSource() { reset(); }

  void reset() {
    if (auto* old = std::exchange(source_, nullptr)) {
      g_source_destroy(old);
      g_source_unref(old);
    }
  }

  [[nodiscard]] GSource* get() const { return source_; }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  GSource* source_ = nullptr;
};

}  // namespace hushwick::linux_platform
