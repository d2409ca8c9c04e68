// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/tray/cairo_glue.h"
#include "platform/drawing.h"

namespace hushwick::linux_platform {

// An image rendered into pixels by cairo, at a chosen pixel density.
class CairoCanvas {
 public:
  // Premultiplied ARGB32 as cairo keeps it: each pixel one native-endian 32-bit word with alpha
  // in the top byte; rows `stride` bytes apart.
  struct Argb32 {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    // Transparent (0) outside the picture.
    [[nodiscard]] std::uint32_t pixel(int x, int y) const;
  };

  // Draws the image at `pixelsPerPoint` pixels per point (1 and 2 for the usual densities,
  // 22.0 / 18 for a 22-pixel tray icon of an 18-point image); the canvas is the image's size
  // rounded up to whole pixels, transparent where nothing is painted. Empty when the density or
  // the resulting size is unusable, when cairo fails, or when the image draws nothing.
  static std::optional<CairoCanvas> render(const Image& image, double pixelsPerPoint);

  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;
  // A copy of the pixels, for a consumer that wants raw ARGB32 (a tray icon).
  [[nodiscard]] Argb32 argb32() const;
  // nullopt once written, else cairo's reason.
  [[nodiscard]] std::optional<std::string> writePng(const std::string& path) const;

 private:
  explicit CairoCanvas(CairoSurfacePtr surface) : surface_(std::move(surface)) {}

  CairoSurfacePtr surface_;
};

}  // namespace hushwick::linux_platform
