// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <vector>

namespace hushwick {

// A colour with straight (not premultiplied) components in 0...1.
struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;

  // The platform's system colours, chosen to look like the menu bar's own red and green.
  static constexpr Color black() { return {0.0, 0.0, 0.0, 1.0}; }
  static constexpr Color systemRed() { return {1.0, 0.231, 0.188, 1.0}; }
  static constexpr Color systemGreen() { return {0.204, 0.780, 0.349, 1.0}; }

  friend bool operator==(const Color&, const Color&) = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0.0;
  double height = 0.0;

  friend bool operator==(const Size&, const Size&) = default;
};

// An affine map (x, y) → (m11·x + m21·y + tX, m12·x + m22·y + tY). Like Foundation's
// AffineTransform, each translate or scale applies to the point before everything added
// earlier: translate(100, 0) then scale(-1, 1) maps (x, y) to (100 − x, y).
struct AffineTransform {
  double m11 = 1.0;
  double m12 = 0.0;
  double m21 = 0.0;
  double m22 = 1.0;
  double tX = 0.0;
  double tY = 0.0;

  void translate(double x, double y) {
    tX += m11 * x + m21 * y;
    tY += m12 * x + m22 * y;
  }
  void scale(double sx, double sy) {
    m11 *= sx;
    m12 *= sx;
    m21 *= sy;
    m22 *= sy;
  }
  [[nodiscard]] Point apply(Point p) const {
    return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY};
  }

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

enum class WindingRule { nonZero, evenOdd };
enum class LineCap { butt, round, square };
// clear: covered pixels become fully transparent; normal: source-over painting.
enum class BlendMode { normal, clear };

// One command of a path. A curve is a cubic Bézier segment from the current point through
// control1 and control2 to point; a close draws back to the start of the current subpath.
// Fields a command does not use stay at the origin.
struct PathElement {
  enum class Kind { moveTo, lineTo, curveTo, closePath };
  Kind kind = Kind::moveTo;
  Point point;
  Point control1;
  Point control2;

  friend bool operator==(const PathElement&, const PathElement&) = default;
};

// A vector path, as a value. Like the platform's bezier path it carries its own winding rule
// (for fill), line width and line cap (for stroke); the defaults are the platform's: non-zero,
// 1.0, butt.
class Path {
 public:
  void moveTo(Point p) { elements_.push_back({PathElement::Kind::moveTo, p, {}, {}}); }
  void lineTo(Point p) { elements_.push_back({PathElement::Kind::lineTo, p, {}, {}}); }
  void curveTo(Point end, Point control1, Point control2) {
    elements_.push_back({PathElement::Kind::curveTo, end, control1, control2});
  }
  void closePath() { elements_.push_back({PathElement::Kind::closePath, {}, {}, {}}); }

  // Adds the other path's commands after this one's; this path's rule, width and cap stay.
  void appendPath(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
  }

  // Maps every point (end and control points) through the transform.
  void transform(const AffineTransform& t) {
    for (auto& e : elements_) {
      if (e.kind == PathElement::Kind::closePath) continue;
      e.point = t.apply(e.point);
      if (e.kind != PathElement::Kind::curveTo) continue;
      e.control1 = t.apply(e.control1);
      e.control2 = t.apply(e.control2);
    }
  }

  void setWindingRule(WindingRule rule) { windingRule_ = rule; }
  void setLineWidth(double width) { lineWidth_ = width; }
  void setLineCapStyle(LineCap cap) { lineCap_ = cap; }

  [[nodiscard]] const std::vector<PathElement>& elements() const { return elements_; }
  [[nodiscard]] WindingRule windingRule() const { return windingRule_; }
  [[nodiscard]] double lineWidth() const { return lineWidth_; }
  [[nodiscard]] LineCap lineCapStyle() const { return lineCap_; }

  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::vector<PathElement> elements_;
  WindingRule windingRule_ = WindingRule::nonZero;
  double lineWidth_ = 1.0;
  LineCap lineCap_ = LineCap::butt;
};

// The graphics context an image is drawn into. Its coordinates start in points with the
// origin at the top-left corner and y pointing down; the adapter maps points to pixels.
// A fresh context paints in normal mode, at alpha 1, with black fill and stroke colours.
class DrawingContext {
 public:
  virtual ~DrawingContext() = default;
  // Scales all later drawing.
  virtual void scale(double sx, double sy) = 0;
  // Every later paint operation is this opaque (0...1).
  virtual void setAlpha(double alpha) = 0;
  virtual void setBlendMode(BlendMode mode) = 0;
  virtual void setFillColor(Color color) = 0;
  virtual void setStrokeColor(Color color) = 0;
  // Fills with the fill colour, by the path's winding rule.
  virtual void fill(const Path& path) = 0;
  // Strokes with the stroke colour, centred on the path, by its line width and cap.
  virtual void stroke(const Path& path) = 0;
};

// An image drawn on demand. `draw` keeps whatever it needs and may run any number of times,
// into contexts of any pixel density; it is handed no context (null) when the platform has
// none, and then draws nothing and returns false. It returns true when it drew.
struct Image {
  Size sizeInPoints;
  // A template image carries shape only; the menu bar paints it in its own colour.
  bool isTemplate = false;
  std::function<bool(DrawingContext*)> draw;
};

}  // namespace hushwick
