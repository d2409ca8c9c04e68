#pragma once

#include <cairo.h>

#include <memory>

namespace hushwick::linux_platform {

// Owning handles for cairo objects. Each adopts the reference that a cairo create call returns;
// to share an object held elsewhere, take a reference first (cairo_reference,
// cairo_surface_reference) and adopt that.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

}  // namespace hushwick::linux_platform
