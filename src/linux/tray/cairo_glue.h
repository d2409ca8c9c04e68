// SPDX-License-Identifier: MIT
#pragma once

#include <cairo.h>

#include <memory>

#include "linux/system/freeable_ptr.h"

namespace hushwick::linux_platform {

// Owning handles for cairo objects. Each adopts the reference that a cairo create call returns;
// to share an object held elsewhere, take a reference first (cairo_reference,
// cairo_surface_reference) and adopt that.
using CairoPtr = FreeablePtr<cairo_t, cairo_destroy>;
using CairoSurfacePtr = FreeablePtr<cairo_surface_t, cairo_surface_destroy>;

}  // namespace hushwick::linux_platform
