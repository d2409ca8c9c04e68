#include "linux/svg_icon_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace hushwick::linux_platform {

namespace {

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", std::abs(v) < 5e-4 ? 0.0 : v);
  return buffer;
}

std::string hexColor(const Color& c) {
  const auto channel = [](double v) {
    return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", channel(c.r), channel(c.g), channel(c.b));
  return buffer;
}

class SvgContext final : public DrawingContext {
 public:
  void scale(double sx, double sy) override {
    sx_ *= sx;
    sy_ *= sy;
  }
  void setAlpha(double alpha) override { alpha_ = alpha; }
  void setBlendMode(BlendMode mode) override { mode_ = mode; }
  void setFillColor(Color color) override { fill_ = color; }
  void setStrokeColor(Color color) override { stroke_ = color; }

  void fill(const Path& path) override {
    const std::string rule = path.windingRule() == WindingRule::evenOdd ? "evenodd" : "nonzero";
    paint(pathData(path), rule, fill_);
  }

  void stroke(const Path& path) override {
    std::string outline;
    if (strokeOutline(path, outline)) {
      paint(outline, "nonzero", stroke_);
      return;
    }
    // Curves keep a real stroke: hosts will not recolour it, but nothing we draw needs that.
    if (mode_ == BlendMode::clear) return;
    body_ += "<path d=\"" + pathData(path) + "\" fill=\"none\" stroke=\"" + hexColor(stroke_) +
             "\" stroke-opacity=\"" + number(stroke_.a * alpha_) + "\" stroke-width=\"" +
             number(path.lineWidth() * sx_) + "\"" +
             (path.lineCapStyle() == LineCap::round ? " stroke-linecap=\"round\"" : "") + "/>";
  }

  [[nodiscard]] std::string document(const Size& size) const {
    const std::string w = number(size.width);
    const std::string h = number(size.height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">" +
           (defs_.empty() ? "" : "<defs>" + defs_ + "</defs>") + body_ + "</svg>\n";
  }

 private:
  [[nodiscard]] Point map(Point p) const { return {p.x * sx_, p.y * sy_}; }

  [[nodiscard]] std::string pathData(const Path& path) const {
    std::string d;
    for (const auto& e : path.elements()) {
      switch (e.kind) {
        case PathElement::Kind::moveTo:
          d += "M" + point(e.point);
          break;
        case PathElement::Kind::lineTo:
          d += "L" + point(e.point);
          break;
        case PathElement::Kind::curveTo:
          d += "C" + point(e.control1) + " " + point(e.control2) + " " + point(e.point);
          break;
        case PathElement::Kind::closePath:
          d += "Z";
          break;
      }
    }
    return d;
  }

  [[nodiscard]] std::string point(Point p) const {
    const Point m = map(p);
    return number(m.x) + "," + number(m.y);
  }

  // The outline of a round-capped stroke of straight segments: one stadium per segment.
  bool strokeOutline(const Path& path, std::string& out) const {
    if (path.lineCapStyle() != LineCap::round) return false;
    const double r = path.lineWidth() * sx_ / 2.0;
    std::optional<Point> current;
    std::optional<Point> start;
    for (const auto& e : path.elements()) {
      switch (e.kind) {
        case PathElement::Kind::moveTo:
          current = start = map(e.point);
          break;
        case PathElement::Kind::lineTo:
        case PathElement::Kind::closePath: {
          if (!current) return false;
          const Point to = e.kind == PathElement::Kind::lineTo ? map(e.point) : *start;
          out += stadium(*current, to, r);
          current = to;
          break;
        }
        case PathElement::Kind::curveTo:
          return false;
      }
    }
    return true;
  }

  static std::string stadium(Point a, Point b, double r) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    const std::string rr = number(r) + "," + number(r);
    if (length < 1e-9) {  // a dot: a full circle
      return "M" + number(a.x - r) + "," + number(a.y) + "A" + rr + " 0 1 0 " + number(a.x + r) +
             "," + number(a.y) + "A" + rr + " 0 1 0 " + number(a.x - r) + "," + number(a.y) + "Z";
    }
    const double nx = -dy / length * r;
    const double ny = dx / length * r;
    const auto p = [](double x, double y) { return number(x) + "," + number(y); };
    return "M" + p(a.x + nx, a.y + ny) + "L" + p(b.x + nx, b.y + ny) + "A" + rr + " 0 0 0 " +
           p(b.x - nx, b.y - ny) + "L" + p(a.x - nx, a.y - ny) + "A" + rr + " 0 0 0 " +
           p(a.x + nx, a.y + ny) + "Z";
  }

  void paint(const std::string& d, const std::string& rule, const Color& color) {
    if (mode_ == BlendMode::clear) {
      // Erase from everything drawn so far: clip it to the outside of this shape.
      const std::string id = "erase" + std::to_string(clips_++);
      defs_ += "<clipPath id=\"" + id +
               "\"><path clip-rule=\"evenodd\" d=\"M-1000,-1000H1000V1000H-1000Z" + d +
               "\"/></clipPath>";
      body_ = "<g clip-path=\"url(#" + id + ")\">" + body_ + "</g>";
      return;
    }
    body_ += "<path d=\"" + d + "\" fill-rule=\"" + rule + "\" fill=\"" + hexColor(color) +
             "\" fill-opacity=\"" + number(color.a * alpha_) + "\"/>";
  }

  double sx_ = 1.0;
  double sy_ = 1.0;
  double alpha_ = 1.0;
  BlendMode mode_ = BlendMode::normal;
  Color fill_ = Color::black();
  Color stroke_ = Color::black();
  std::string defs_;
  std::string body_;
  int clips_ = 0;
};

}  // namespace

std::string svgDocument(const Image& image) {
  SvgContext context;
  if (!image.draw || !image.draw(&context)) return {};
  return context.document(image.sizeInPoints);
}

}  // namespace hushwick::linux_platform
