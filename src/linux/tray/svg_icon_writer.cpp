// SPDX-License-Identifier: MIT
#include "linux/tray/svg_icon_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/luchador_art.h"

namespace hushwick::linux_platform {

namespace {

// A cubic Bézier quarter circle of radius 1 has its control points this far along the tangents.
constexpr double kQuarterArc = 0.5522847498;
// Curves cut by an erase become this many straight pieces each: at the largest tray size (36
// pixels for 18 points) a piece of the head is under a pixel long.
constexpr int kPiecesPerCurve = 16;
constexpr double kEpsilon = 1e-9;

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", std::abs(v) < 5e-4 ? 0.0 : v);
  return buffer;
}

// What a template picture shows where the host paints it as drawn (lxqt-panel 1.2, waybar,
// gtk-sni-tray load the file and do not recolour it): a neutral grey, which stands out on dark
// panels and light ones alike, where black vanishes on a dark panel and white on a light one.
constexpr Color kUnrecolouredTemplate{0.5, 0.5, 0.5, 1.0};

std::string hexColor(const Color& c) {
  const auto channel = [](double v) {
    return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", channel(c.r), channel(c.g), channel(c.b));
  return buffer;
}

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// One closed subpath in document coordinates: a move, then lines and curves. Filling closes it.
struct Contour {
  std::vector<PathElement> elements;
};

using Polygon = std::vector<Point>;

Polygon flatten(const Contour& contour) {
  Polygon out;
  Point current;
  for (const auto& e : contour.elements) {
    if (e.kind == PathElement::Kind::curveTo) {
      const Point p0 = current;
      for (int i = 1; i <= kPiecesPerCurve; ++i) {
        const double t = static_cast<double>(i) / kPiecesPerCurve;
        const double u = 1.0 - t;
        out.push_back((u * u * u) * p0 + (3 * u * u * t) * e.control1 +
                      (3 * u * t * t) * e.control2 + (t * t * t) * e.point);
      }
    } else if (e.kind != PathElement::Kind::closePath) {
      out.push_back(e.point);
    }
    if (e.kind != PathElement::Kind::closePath) current = e.point;
  }
  // The closing point repeats the first one.
  if (out.size() > 1 && std::abs(out.front().x - out.back().x) < kEpsilon &&
      std::abs(out.front().y - out.back().y) < kEpsilon) {
    out.pop_back();
  }
  return out;
}

Contour contourOf(const Polygon& polygon) {
  Contour c;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    c.elements.push_back(
        {i == 0 ? PathElement::Kind::moveTo : PathElement::Kind::lineTo, polygon[i], {}, {}});
  }
  return c;
}

double signedArea(const Polygon& p) {
  double area = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) area += cross(p[i], p[(i + 1) % p.size()]);
  return area / 2.0;
}

bool isConvex(const Polygon& p) {
  if (p.size() < 3) return false;
  int sign = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point a = p[(i + 1) % p.size()] - p[i];
    const Point b = p[(i + 2) % p.size()] - p[(i + 1) % p.size()];
    const double turn = cross(a, b);
    if (std::abs(turn) < kEpsilon) continue;
    const int s = turn > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return sign != 0;
}

struct Box {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  void add(Point p) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  [[nodiscard]] bool overlaps(const Box& o) const {
    return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY;
  }
};

// Control points included: a curve lies inside the box of its points.
Box boxOf(const Contour& c) {
  Box b;
  for (const auto& e : c.elements) {
    if (e.kind == PathElement::Kind::closePath) continue;
    b.add(e.point);
    if (e.kind == PathElement::Kind::curveTo) {
      b.add(e.control1);
      b.add(e.control2);
    }
  }
  return b;
}

// The part of `polygon` on the side of the line a → b where `side` is not negative.
Polygon clipToHalfPlane(const Polygon& polygon, Point a, Point b, double orientation) {
  Polygon out;
  const auto side = [&](Point p) { return orientation * cross(b - a, p - a); };
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point previous = polygon[(i + polygon.size() - 1) % polygon.size()];
    const Point current = polygon[i];
    const double sp = side(previous);
    const double sc = side(current);
    const auto crossing = [&] { return previous + (sp / (sp - sc)) * (current - previous); };
    if (sc >= 0) {
      if (sp < 0) out.push_back(crossing());
      out.push_back(current);
    } else if (sp >= 0) {
      out.push_back(crossing());
    }
  }
  return out;
}

// `polygon` without the convex `cut`, as disjoint pieces: the plane outside a convex polygon is
// the union of "outside edge i and inside every earlier edge", each of them convex. Each
// contour of a shape is cut on its own; the pieces of all its contours together keep the
// shape's winding everywhere outside the cut, under either fill rule.
std::vector<Polygon> subtractConvex(const Polygon& polygon, const Polygon& cut) {
  std::vector<Polygon> pieces;
  const double orientation = signedArea(cut) > 0 ? 1.0 : -1.0;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    Polygon piece = clipToHalfPlane(polygon, cut[i], cut[(i + 1) % cut.size()], -orientation);
    for (std::size_t j = 0; j < i && piece.size() >= 3; ++j) {
      piece = clipToHalfPlane(piece, cut[j], cut[(j + 1) % cut.size()], orientation);
    }
    if (piece.size() >= 3 && std::abs(signedArea(piece)) > kEpsilon) {
      pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

// The outline of a round-capped straight stroke from a to b: two sides and two half circles,
// each half circle as two cubic quarter arcs. A full circle when a and b coincide.
Contour stadium(Point a, Point b, double r) {
  const Point d = b - a;
  const double length = std::hypot(d.x, d.y);
  const Point along = length < kEpsilon ? Point{r, 0.0} : (r / length) * d;
  const Point normal = {-along.y, along.x};
  Contour c;
  const auto line = [&](Point p) { c.elements.push_back({PathElement::Kind::lineTo, p, {}, {}}); };
  const auto quarter = [&](Point centre, Point from, Point to) {
    c.elements.push_back({PathElement::Kind::curveTo, centre + to, centre + from + kQuarterArc * to,
                          centre + to + kQuarterArc * from});
  };
  c.elements.push_back({PathElement::Kind::moveTo, a + normal, {}, {}});
  line(b + normal);
  quarter(b, normal, along);
  quarter(b, along, -1.0 * normal);
  line(a - normal);
  quarter(a, -1.0 * normal, -1.0 * along);
  quarter(a, -1.0 * along, normal);
  return c;
}

class SvgContext final : public DrawingContext {
 public:
  explicit SvgContext(bool followsColorScheme) : followsColorScheme_(followsColorScheme) {}

  void scale(double sx, double sy) override {
    sx_ *= sx;
    sy_ *= sy;
  }
  void setAlpha(double alpha) override { alpha_ = alpha; }
  void setBlendMode(BlendMode mode) override { mode_ = mode; }
  void setFillColor(Color color) override { fill_ = color; }
  void setStrokeColor(Color color) override { stroke_ = color; }

  void fill(const Path& path) override {
    paint(contoursOf(path), path.windingRule() == WindingRule::evenOdd ? "evenodd" : "nonzero",
          fill_);
  }

  void stroke(const Path& path) override {
    std::vector<Contour> outline;
    if (strokeOutline(path, outline)) {
      paint(std::move(outline), "nonzero", stroke_);
      return;
    }
    // Curves keep a real stroke: hosts will not recolour it, but nothing we draw needs that.
    if (mode_ == BlendMode::clear) return;
    std::string d;
    for (const auto& c : contoursOf(path)) d += pathData(c, false);
    body_.push_back(
        {{},
         "",
         stroke_,
         alpha_,
         "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + hexColor(stroke_) +
             "\" stroke-opacity=\"" + number(stroke_.a * alpha_) + "\" stroke-width=\"" +
             number(path.lineWidth() * sx_) + "\"" +
             (path.lineCapStyle() == LineCap::round ? " stroke-linecap=\"round\"" : "") + "/>"});
  }

  [[nodiscard]] std::string document(const Size& size) const {
    const std::string w = number(size.width);
    const std::string h = number(size.height);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">";
    if (followsColorScheme_) {
      out += "<style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:" +
             hexColor(kUnrecolouredTemplate) + "; }</style>";
    }
    if (!defs_.empty()) out += "<defs>" + defs_ + "</defs>";
    out += shapesMarkup();
    return out + "</svg>\n";
  }

  [[nodiscard]] std::string shapesMarkup() const {
    std::string shapes;
    for (const auto& s : body_) {
      if (!s.markup.empty()) {
        shapes += s.markup;
        continue;
      }
      std::string d;
      for (const auto& c : s.contours) d += pathData(c, true);
      shapes += "<path";
      if (followsColorScheme_) shapes += " class=\"ColorScheme-Text\"";
      shapes += " d=\"" + d + "\" fill-rule=\"" + s.rule + "\" fill=\"" +
                (followsColorScheme_ ? std::string("currentColor") : hexColor(s.color)) +
                "\" fill-opacity=\"" + number(s.color.a * s.alpha) + "\"/>";
    }
    return shapes;
  }

 private:
  // One painted shape, or (markup set) a finished element that erases leave alone.
  struct Shape {
    std::vector<Contour> contours;
    std::string rule;
    Color color;
    double alpha = 1.0;
    std::string markup;
  };

  [[nodiscard]] Point map(Point p) const { return {p.x * sx_, p.y * sy_}; }

  [[nodiscard]] std::vector<Contour> contoursOf(const Path& path) const {
    std::vector<Contour> out;
    for (const auto& e : path.elements()) {
      if (e.kind == PathElement::Kind::moveTo) out.emplace_back();
      if (e.kind == PathElement::Kind::closePath) continue;
      if (out.empty()) out.emplace_back();  // a path that does not begin with a move
      PathElement mapped = e;
      mapped.point = map(e.point);
      mapped.control1 = map(e.control1);
      mapped.control2 = map(e.control2);
      if (out.back().elements.empty()) mapped.kind = PathElement::Kind::moveTo;
      out.back().elements.push_back(mapped);
    }
    std::erase_if(out, [](const Contour& c) { return c.elements.empty(); });
    return out;
  }

  static std::string pathData(const Contour& c, bool close) {
    std::string d;
    const auto point = [](Point p) { return number(p.x) + "," + number(p.y); };
    for (const auto& e : c.elements) {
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
          break;
      }
    }
    return close ? d + "Z" : d;
  }

  // The outline of a round-capped stroke of straight segments: one stadium per segment. A
  // segment drawn twice (a line closed back to its start) is outlined once, so that an erase
  // does not cut the same band twice and a fill does not count it twice.
  bool strokeOutline(const Path& path, std::vector<Contour>& out) const {
    if (path.lineCapStyle() != LineCap::round) return false;
    const double r = path.lineWidth() * sx_ / 2.0;
    std::vector<std::pair<Point, Point>> segments;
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
          const bool drawn = std::any_of(segments.begin(), segments.end(), [&](const auto& s) {
            return (s.first == *current && s.second == to) ||
                   (s.first == to && s.second == *current);
          });
          const bool dot = *current == to;
          if (!drawn && !(dot && e.kind == PathElement::Kind::closePath && !segments.empty())) {
            segments.emplace_back(*current, to);
          }
          current = to;
          break;
        }
        case PathElement::Kind::curveTo:
          return false;
      }
    }
    for (const auto& [a, b] : segments) out.push_back(stadium(a, b, r));
    return true;
  }

  void paint(std::vector<Contour> contours, const std::string& rule, const Color& color) {
    if (mode_ != BlendMode::clear) {
      if (!contours.empty()) body_.push_back({std::move(contours), rule, color, alpha_, ""});
      return;
    }
    // A clear erases whatever lies under it, at any alpha.
    for (const auto& c : contours) {
      const Polygon cut = flatten(c);
      if (isConvex(cut)) {
        erase(cut, boxOf(c));
      } else {
        clipOut(pathData(c, true));
      }
    }
  }

  void erase(const Polygon& cut, const Box& cutBox) {
    for (auto& shape : body_) {
      if (!shape.markup.empty()) continue;
      std::vector<Contour> kept;
      for (auto& c : shape.contours) {
        if (!boxOf(c).overlaps(cutBox)) {
          kept.push_back(std::move(c));
          continue;
        }
        for (const auto& piece : subtractConvex(flatten(c), cut)) kept.push_back(contourOf(piece));
      }
      shape.contours = std::move(kept);
    }
    std::erase_if(body_, [](const Shape& s) { return s.markup.empty() && s.contours.empty(); });
  }

  // A cut-out that cannot be made in the geometry: everything drawn so far is clipped to the
  // outside of the shape (renderers that ignore clips show it uncut) and left alone by later
  // erases.
  void clipOut(const std::string& d) {
    const std::string id = "erase" + std::to_string(clips_++);
    defs_ += "<clipPath id=\"" + id +
             "\"><path clip-rule=\"evenodd\" d=\"M-1000,-1000H1000V1000H-1000Z" + d +
             "\"/></clipPath>";
    const std::string clipped = "<g clip-path=\"url(#" + id + ")\">" + shapesMarkup() + "</g>";
    body_.clear();
    body_.push_back({{}, "", Color::black(), 1.0, clipped});
  }

  bool followsColorScheme_;
  double sx_ = 1.0;
  double sy_ = 1.0;
  double alpha_ = 1.0;
  BlendMode mode_ = BlendMode::normal;
  Color fill_ = Color::black();
  Color stroke_ = Color::black();
  std::vector<Shape> body_;
  std::string defs_;
  int clips_ = 0;
};

}  // namespace

std::string svgDocument(const Image& image) {
  SvgContext context(image.isTemplate);
  if (!image.draw || !image.draw(&context)) return {};
  return context.document(image.sizeInPoints);
}

std::string symbolicIconName(bool muted, bool connected) {
  return std::string("io.hushwick.Hushwick-") + (muted ? "muted" : "live") +
         (connected ? "" : "-disconnected") + "-symbolic";
}

namespace {

std::optional<std::string> writeSymbolicIconsAt(int folderFd, const std::string& folder) {
  for (const bool muted : {false, true}) {
    for (const bool connected : {true, false}) {
      const std::string svg =
          svgDocument(LuchadorArt::menuBarImage(muted, connected, std::nullopt));
      const std::string name = symbolicIconName(muted, connected) + ".svg";
      std::string shown = folder;
      shown += "/";
      shown += name;
      if (auto error = writeFileAt(folderFd, name, svg, shown)) return error;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> writeSymbolicIcons(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return "Cannot write " + folder + "/" + symbolicIconName(false, true) +
           ".svg: " + std::strerror(errno);
  }
  auto error = writeSymbolicIconsAt(fd, folder);
  close(fd);
  return error;
}

std::optional<std::string> writeSymbolicIcons(const PrivateFolder& folder) {
  return writeSymbolicIconsAt(folder.fd(), folder.path());
}

}  // namespace hushwick::linux_platform
