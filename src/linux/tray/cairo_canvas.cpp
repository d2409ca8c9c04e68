// SPDX-License-Identifier: MIT
#include "linux/tray/cairo_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace hushwick::linux_platform {
namespace {

// cairo refuses image surfaces larger than this in either direction.
constexpr double kMaxSurfaceSide = 32767.0;
// A density computed as pixels / points can come back a hair above the whole number it stands
// for (100.0 / 22 × 22 is 100.00000000000001): that means 100 pixels, not 101.
constexpr double kPixelRoundingSlack = 1e-6;

std::optional<int> pixelsFor(double points, double pixelsPerPoint) {
  const double pixels = std::ceil(points * pixelsPerPoint - kPixelRoundingSlack);
  if (!std::isfinite(pixels) || pixels < 1.0 || pixels > kMaxSurfaceSide) return std::nullopt;
  return static_cast<int>(pixels);
}

// The drawing port on a cairo context. Paint state lives here rather than in cairo because the
// port's colours and alpha are separate settings that meet only when something is painted.
class CairoDrawingContext final : public DrawingContext {
 public:
  explicit CairoDrawingContext(cairo_t* cr) : cr_(cr) {}

  void scale(double sx, double sy) override { cairo_scale(cr_, sx, sy); }
  void setAlpha(double alpha) override { alpha_ = std::clamp(alpha, 0.0, 1.0); }
  void setBlendMode(BlendMode mode) override { mode_ = mode; }
  void setFillColor(Color color) override { fillColor_ = color; }
  void setStrokeColor(Color color) override { strokeColor_ = color; }

  void fill(const Path& path) override {
    addPath(path);
    cairo_set_fill_rule(cr_, path.windingRule() == WindingRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                        : CAIRO_FILL_RULE_WINDING);
    setSource(fillColor_);
    cairo_fill(cr_);
  }

  void stroke(const Path& path) override {
    addPath(path);
    cairo_set_line_width(cr_, path.lineWidth());
    cairo_set_line_cap(cr_, capFor(path.lineCapStyle()));
    // The platform's bezier paths join with a miter, limit 10, and so does cairo by default;
    // set it anyway so nothing earlier on this context can change how the slash ends look.
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, 10.0);
    setSource(strokeColor_);
    cairo_stroke(cr_);
  }

 private:
  static cairo_line_cap_t capFor(LineCap cap) {
    switch (cap) {
      case LineCap::butt:
        return CAIRO_LINE_CAP_BUTT;
      case LineCap::round:
        return CAIRO_LINE_CAP_ROUND;
      case LineCap::square:
        return CAIRO_LINE_CAP_SQUARE;
    }
    return CAIRO_LINE_CAP_BUTT;
  }

  void addPath(const Path& path) {
    cairo_new_path(cr_);
    for (const auto& e : path.elements()) {
      switch (e.kind) {
        case PathElement::Kind::moveTo:
          cairo_move_to(cr_, e.point.x, e.point.y);
          break;
        case PathElement::Kind::lineTo:
          cairo_line_to(cr_, e.point.x, e.point.y);
          break;
        case PathElement::Kind::curveTo:
          cairo_curve_to(cr_, e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.point.x,
                         e.point.y);
          break;
        case PathElement::Kind::closePath:
          cairo_close_path(cr_);
          break;
      }
    }
  }

  // The context's alpha scales the source of every paint operation. For a single-colour source
  // painted over the destination that is the same as painting the operation into a group and
  // compositing the group at that alpha, without the cost of a group. cairo's clear operator
  // ignores the source altogether, so an erasing stroke clears its whole band at any alpha: a
  // dimmed, muted mask keeps fully transparent gaps beside its slash.
  void setSource(Color color) {
    if (mode_ == BlendMode::clear) {
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
      // cairo (1.16) composites a clear over shapes that fall on whole pixels (an axis-aligned
      // band on pixel edges) as a copy of the source instead; a transparent source gives the
      // same cleared pixels either way.
      cairo_set_source_rgba(cr_, 0, 0, 0, 0);
      return;
    }
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr_, color.r, color.g, color.b, color.a * alpha_);
  }

  cairo_t* cr_;
  double alpha_ = 1.0;
  BlendMode mode_ = BlendMode::normal;
  Color fillColor_ = Color::black();
  Color strokeColor_ = Color::black();
};

}  // namespace

std::optional<CairoCanvas> CairoCanvas::render(const Image& image, double pixelsPerPoint) {
  if (!image.draw || !std::isfinite(pixelsPerPoint) || pixelsPerPoint <= 0.0) return std::nullopt;
  const auto width = pixelsFor(image.sizeInPoints.width, pixelsPerPoint);
  const auto height = pixelsFor(image.sizeInPoints.height, pixelsPerPoint);
  if (!width || !height) return std::nullopt;

  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, *width, *height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  bool drew = false;
  {
    // The context goes before the surface is read, so that everything drawn has reached it.
    CairoPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    // The image draws in points, origin top-left, y down: cairo's own orientation.
    cairo_scale(cr.get(), pixelsPerPoint, pixelsPerPoint);
    CairoDrawingContext context(cr.get());
    drew = image.draw(&context);
    // A failed cairo context (a zero scale, a non-finite point) has stopped drawing part way.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  }
  if (!drew) return std::nullopt;
  cairo_surface_flush(surface.get());
  return CairoCanvas(std::move(surface));
}

int CairoCanvas::width() const { return cairo_image_surface_get_width(surface_.get()); }

int CairoCanvas::height() const { return cairo_image_surface_get_height(surface_.get()); }

CairoCanvas::Argb32 CairoCanvas::argb32() const {
  Argb32 out;
  out.width = width();
  out.height = height();
  out.stride = cairo_image_surface_get_stride(surface_.get());
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const auto size = static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.height);
  out.bytes.assign(data, data + size);
  return out;
}

std::uint32_t CairoCanvas::Argb32::pixel(int x, int y) const {
  std::uint32_t value = 0;
  if (x < 0 || y < 0 || x >= width || y >= height) return value;
  const auto offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(x) * sizeof(value);
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

std::optional<std::string> CairoCanvas::writePng(const std::string& path) const {
  const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
  if (status == CAIRO_STATUS_SUCCESS) return std::nullopt;
  return std::string(cairo_status_to_string(status));
}

}  // namespace hushwick::linux_platform
