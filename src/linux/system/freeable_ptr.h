// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

namespace hushwick::linux_platform {

// Calls a C library's release function on a pointer; empty, so a FreeablePtr is one pointer.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* pointer) const noexcept {
    Free(pointer);
  }
};

// Sole ownership of a C library's object, released with `Free` (`FreeablePtr<GError,
// g_error_free>`). For a release that takes more than one call, name a function that makes
// them.
template <class T, auto Free>
using FreeablePtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace hushwick::linux_platform
