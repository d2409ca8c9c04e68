// SPDX-License-Identifier: MIT
#include "linux/tray/cairo_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "app/luchador_art.h"
#include "linux/tray/cairo_glue.h"

namespace hushwick::linux_platform {
namespace {

// One premultiplied pixel, channels 0...255.
struct Argb {
  int a;
  int r;
  int g;
  int b;
};

Argb decode(std::uint32_t p) {
  return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 0xFF),
          static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

CairoCanvas::Argb32 rendered(const Image& image, double pixelsPerPoint) {
  const auto canvas = CairoCanvas::render(image, pixelsPerPoint);
  EXPECT_TRUE(canvas.has_value());
  return canvas ? canvas->argb32() : CairoCanvas::Argb32{};
}

// The mask at 2×: one design unit is 0.18 pt, so 0.36 px; a pixel spans about 2.8 units.
constexpr double kPixelsPerUnitAt2x = 0.36;

struct DesignPoint {
  const char* why;
  double x;
  double y;
};

// The pixel that contains a design point. Every point below is chosen so that its whole pixel
// lies inside one region, well clear of any edge, so that antialiasing cannot blur the answer.
std::uint32_t rawAt(const CairoCanvas::Argb32& pixels, DesignPoint p) {
  return pixels.pixel(static_cast<int>(std::floor(p.x * kPixelsPerUnitAt2x)),
                      static_cast<int>(std::floor(p.y * kPixelsPerUnitAt2x)));
}

Argb at(const CairoCanvas::Argb32& pixels, DesignPoint p) { return decode(rawAt(pixels, p)); }

// Solid parts of the face, far (over 25 units) from the slash line, so painted in every state.
constexpr DesignPoint kHeadPoints[] = {
    {"lower left cheek, between the left eye and the mouth's corner", 25, 70},
    {"upper right forehead, right of the diamond and above the right eye", 75, 25},
};
// The holes, each at a point whose whole pixel lies more than 2 units inside the outline and
// over 10 units from the slash line, so they must stay clear even while the slash is drawn.
constexpr DesignPoint kHolePoints[] = {
    {"middle of the left eye", 32, 46},
    {"middle of the right eye, the mirrored one", 68, 46},
    {"middle of the mouth", 50, 74.5},
    {"middle of the diamond", 50, 22},
};
// Beyond the head's outline, where nothing but the slash could paint, and the slash stays
// more than 10 units away from each.
constexpr DesignPoint kOutsidePoints[] = {
    {"top right corner", 95, 5},
    {"bottom left corner", 5, 95},
    {"left edge beside the ear", 3, 46},
    {"bottom right, below the slash's end", 80, 99},
};
// On the slash line (10, 6) → (94, 94), within 1.5 units of it, so inside the 10-unit slash.
constexpr DesignPoint kSlashInsideHead = {"on the slash over the middle of the face", 52, 50};
constexpr DesignPoint kSlashOutsideHead = {"on the slash above the head's top left curve", 15.3,
                                           12.5};
// About 8 units from the slash line, so in the middle of the band between the slash's edge (5)
// and the erased band's edge (11), on either side; solid face when not muted.
constexpr DesignPoint kGapPoints[] = {
    {"gap above the slash, left of the diamond's tip", 37.5, 23.6},
    {"gap below the slash, left of the left eye's top", 26.4, 34.7},
};

void expectOpaque(const CairoCanvas::Argb32& pixels, DesignPoint p, Color paint) {
  SCOPED_TRACE(p.why);
  const Argb px = at(pixels, p);
  EXPECT_EQ(px.a, 255);
  EXPECT_NEAR(px.r, paint.r * 255, 1);
  EXPECT_NEAR(px.g, paint.g * 255, 1);
  EXPECT_NEAR(px.b, paint.b * 255, 1);
}

void expectTransparent(const CairoCanvas::Argb32& pixels, DesignPoint p) {
  SCOPED_TRACE(p.why);
  EXPECT_EQ(rawAt(pixels, p), 0u);
}

struct MaskCase {
  const char* name;
  std::optional<Color> tint;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class LuchadorPixels : public ::testing::TestWithParam<MaskCase> {
 protected:
  [[nodiscard]] Color paint() const { return GetParam().tint.value_or(Color::black()); }
  [[nodiscard]] CairoCanvas::Argb32 render2x(bool muted, bool connected) const {
    const Image image = LuchadorArt::menuBarImage(muted, connected, GetParam().tint);
    EXPECT_EQ(image.isTemplate, !GetParam().tint.has_value());
    return rendered(image, 2.0);
  }
};

TEST_P(LuchadorPixels, LiveMaskIsSolidWithFourHoles) {
  const auto pixels = render2x(/*muted=*/false, /*connected=*/true);
  ASSERT_EQ(pixels.width, 36);
  ASSERT_EQ(pixels.height, 36);
  for (const auto& p : kHeadPoints) expectOpaque(pixels, p, paint());
  for (const auto& p : kGapPoints) expectOpaque(pixels, p, paint());
  // Not muted, so the slash's line is plain face inside the head and nothing outside it.
  expectOpaque(pixels, kSlashInsideHead, paint());
  expectTransparent(pixels, kSlashOutsideHead);
  for (const auto& p : kHolePoints) expectTransparent(pixels, p);
  for (const auto& p : kOutsidePoints) expectTransparent(pixels, p);
}

TEST_P(LuchadorPixels, MutedMaskHasASlashSeparatedByTransparentGaps) {
  const auto pixels = render2x(/*muted=*/true, /*connected=*/true);
  // Beyond the erased band the face is untouched.
  for (const auto& p : kHeadPoints) expectOpaque(pixels, p, paint());
  for (const auto& p : kGapPoints) expectTransparent(pixels, p);
  // Redrawn after the erasure, so the slash is solid again where the face was cleared...
  expectOpaque(pixels, kSlashInsideHead, paint());
  // ...and it is a stroke of its own, reaching beyond the head.
  expectOpaque(pixels, kSlashOutsideHead, paint());
  for (const auto& p : kHolePoints) expectTransparent(pixels, p);
  for (const auto& p : kOutsidePoints) expectTransparent(pixels, p);
}

// Without a headset everything is painted at 40 %; the erased gaps stay fully clear, since
// erasing takes no colour. Compared pixel by pixel with the connected picture, premultiplied
// channels included, within one step of rounding.
TEST_P(LuchadorPixels, DisconnectedMaskIsTheSamePictureAtFortyPercent) {
  for (bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "live");
    const auto connected = render2x(muted, true);
    const auto dimmed = render2x(muted, false);
    ASSERT_EQ(dimmed.width, connected.width);
    int worst = 0;
    for (int y = 0; y < connected.height; ++y) {
      for (int x = 0; x < connected.width; ++x) {
        const Argb full = decode(connected.pixel(x, y));
        const Argb dim = decode(dimmed.pixel(x, y));
        for (auto [f, d] :
             {std::pair{full.a, dim.a}, {full.r, dim.r}, {full.g, dim.g}, {full.b, dim.b}}) {
          worst = std::max(worst, static_cast<int>(std::lround(std::abs(d - 0.4 * f))));
        }
      }
    }
    EXPECT_LE(worst, 1);
    // Guard against a trivially empty picture passing the comparison.
    EXPECT_NEAR(at(dimmed, kHeadPoints[0]).a, 0.4 * 255, 1);
  }
}

// A shape missing or moved by one pixel differs by up to 255 on a whole edge; separate
// antialiasing differs by a few steps, most (up to 30) where the slash meets its erased band.
constexpr int kWorstPixelDifference = 40;
constexpr double kMeanPixelDifference = 1.5;

// The 1× icon is the same drawing at half the size: each of its pixels matches the average of
// the 2 × 2 block it covers at 2×. Edges are antialiased separately at each size, so allow a
// little difference there, but far less than a shape missing or moved by a pixel.
TEST_P(LuchadorPixels, OneXIsTheTwoXPictureAtHalfTheSize) {
  for (bool muted : {false, true}) {
    for (bool connected : {true, false}) {
      SCOPED_TRACE(testing::Message() << "muted " << muted << " connected " << connected);
      const Image image = LuchadorArt::menuBarImage(muted, connected, GetParam().tint);
      const auto small = rendered(image, 1.0);
      const auto large = rendered(image, 2.0);
      ASSERT_EQ(small.width, 18);
      ASSERT_EQ(small.height, 18);
      ASSERT_EQ(large.width, 36);
      int worst = 0;
      long total = 0;
      for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
          const Argb s = decode(small.pixel(x, y));
          int sum[4] = {0, 0, 0, 0};
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const Argb l = decode(large.pixel(2 * x + dx, 2 * y + dy));
              sum[0] += l.a;
              sum[1] += l.r;
              sum[2] += l.g;
              sum[3] += l.b;
            }
          }
          const int channels[4] = {s.a, s.r, s.g, s.b};
          for (int c = 0; c < 4; ++c) {
            const int diff = std::abs(channels[c] - (sum[c] + 2) / 4);
            worst = std::max(worst, diff);
            total += diff;
          }
        }
      }
      EXPECT_LE(worst, kWorstPixelDifference);
      EXPECT_LE(static_cast<double>(total) / (18 * 18 * 4), kMeanPixelDifference);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Luchador, LuchadorPixels,
                         ::testing::Values(MaskCase{"Template", std::nullopt},
                                           MaskCase{"InCallMuted", Color::systemRed()},
                                           MaskCase{"InCallLive", Color::systemGreen()}),
                         [](const auto& p) { return std::string(p.param.name); });

// Images for the canvas's own mapping of the port, in a 10 × 10 point space.
Image testImage(std::function<void(DrawingContext&)> drawing) {
  return Image{.sizeInPoints = {10, 10},
               .isTemplate = false,
               .draw = [drawing = std::move(drawing)](DrawingContext* context) {
                 if (context == nullptr) return false;
                 drawing(*context);
                 return true;
               }};
}

// A square of side 8 inside one of side 2, both drawn clockwise.
Path nestedSquares(WindingRule rule) {
  Path p;
  for (double inset : {1.0, 4.0}) {
    p.moveTo({inset, inset});
    p.lineTo({10 - inset, inset});
    p.lineTo({10 - inset, 10 - inset});
    p.lineTo({inset, 10 - inset});
    p.closePath();
  }
  p.setWindingRule(rule);
  return p;
}

TEST(CairoCanvasTest, WindingRuleDecidesWhetherANestedSubpathIsAHole) {
  struct Case {
    WindingRule rule;
    int centreAlpha;
  } cases[] = {{WindingRule::nonZero, 255}, {WindingRule::evenOdd, 0}};
  for (const auto& c : cases) {
    const auto pixels =
        rendered(testImage([&](DrawingContext& d) { d.fill(nestedSquares(c.rule)); }), 1.0);
    EXPECT_EQ(decode(pixels.pixel(5, 5)).a, c.centreAlpha);
    EXPECT_EQ(decode(pixels.pixel(2, 2)).a, 255);  // between the squares
    EXPECT_EQ(pixels.pixel(0, 0), 0u);             // outside both
  }
}

TEST(CairoCanvasTest, LineCapDecidesHowFarAnOpenStrokeReachesPastItsEnd) {
  struct Case {
    LineCap cap;
    int pastEndAlpha;
  } cases[] = {{LineCap::butt, 0}, {LineCap::round, 255}, {LineCap::square, 255}};
  for (const auto& c : cases) {
    const auto pixels = rendered(testImage([&](DrawingContext& d) {
                                   Path p;
                                   p.moveTo({5, 5});
                                   p.lineTo({5, 10});
                                   p.setLineWidth(6);
                                   p.setLineCapStyle(c.cap);
                                   d.stroke(p);
                                 }),
                                 1.0);
    EXPECT_EQ(decode(pixels.pixel(4, 7)).a, 255);  // along the line
    // Pixel (4, 3) lies 1 to 2 points before the start, at most 1 point beside the axis: inside
    // a round or square cap of radius 3, beyond a butt end.
    EXPECT_EQ(decode(pixels.pixel(4, 3)).a, c.pastEndAlpha);
  }
}

TEST(CairoCanvasTest, AlphaScalesLaterPaintsAndClearingErasesFullyAtAnyAlpha) {
  const auto pixels = rendered(testImage([](DrawingContext& d) {
                                 Path all;
                                 all.moveTo({0, 0});
                                 all.lineTo({10, 0});
                                 all.lineTo({10, 10});
                                 all.lineTo({0, 10});
                                 all.closePath();
                                 d.setFillColor({1, 0, 0, 1});
                                 d.fill(all);
                                 d.setAlpha(0.5);
                                 Path band;
                                 band.moveTo({0, 2});
                                 band.lineTo({10, 2});
                                 band.setLineWidth(2);
                                 d.setBlendMode(BlendMode::clear);
                                 d.stroke(band);
                                 d.setBlendMode(BlendMode::normal);
                                 Path right;
                                 right.moveTo({6, 5});
                                 right.lineTo({10, 5});
                                 right.lineTo({10, 10});
                                 right.lineTo({6, 10});
                                 right.closePath();
                                 d.setFillColor({0, 0, 1, 1});
                                 d.fill(right);
                               }),
                               1.0);
  // Before the alpha: solid red. The erased band (y 1...3) lies on whole pixels, which cairo
  // composites another way than other shapes; either way it is empty, not half erased.
  EXPECT_EQ(pixels.pixel(2, 6), 0xFFFF0000u);
  EXPECT_EQ(pixels.pixel(2, 1), 0u);
  EXPECT_EQ(pixels.pixel(2, 2), 0u);
  // Blue at half strength over red: premultiplied (255, 128, 0, 128) within rounding.
  const Argb mixed = decode(pixels.pixel(8, 7));
  EXPECT_EQ(mixed.a, 255);
  EXPECT_NEAR(mixed.r, 128, 1);
  EXPECT_EQ(mixed.g, 0);
  EXPECT_NEAR(mixed.b, 128, 1);
}

TEST(CairoCanvasTest, CanvasSizeIsTheImageSizeAtTheDensityInWholePixels) {
  struct Case {
    double pixelsPerPoint;
    int pixels;
  } cases[] = {{1.0, 18}, {2.0, 36}, {22.0 / 18, 22}, {24.0 / 18, 24}, {1.5, 27}, {1.3, 24}};
  const Image image = LuchadorArt::menuBarImage(true, true, std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixelsPerPoint);
    const auto canvas = CairoCanvas::render(image, c.pixelsPerPoint);
    ASSERT_TRUE(canvas.has_value());
    EXPECT_EQ(canvas->width(), c.pixels);
    EXPECT_EQ(canvas->height(), c.pixels);
    const auto pixels = canvas->argb32();
    EXPECT_EQ(pixels.width, c.pixels);
    EXPECT_GE(pixels.stride, 4 * c.pixels);
    EXPECT_EQ(pixels.bytes.size(), static_cast<std::size_t>(pixels.stride) * c.pixels);
  }
}

TEST(CairoCanvasTest, NothingToShowGivesNoCanvas) {
  const Image mask = LuchadorArt::menuBarImage(false, true, std::nullopt);
  const Image declines{
      .sizeInPoints = {18, 18}, .isTemplate = false, .draw = [](DrawingContext*) { return false; }};
  const Image noProcedure{.sizeInPoints = {18, 18}, .isTemplate = false, .draw = {}};
  const Image empty{.sizeInPoints = {0, 18}, .isTemplate = false, .draw = mask.draw};
  const Image brokenScale = testImage([](DrawingContext& d) { d.scale(0, 0); });
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    const Image* image;
    double pixelsPerPoint;
  } cases[] = {
      {"the image declines to draw", &declines, 1},
      {"the image has no procedure", &noProcedure, 1},
      {"the image has no width", &empty, 1},
      {"cairo stops on a singular scale", &brokenScale, 1},
      {"zero density", &mask, 0},
      {"negative density", &mask, -2},
      {"infinite density", &mask, inf},
      {"not a number", &mask, std::nan("")},
      {"larger than cairo can hold", &mask, 1e6},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CairoCanvas::render(*c.image, c.pixelsPerPoint).has_value()) << c.why;
  }
}

class CairoCanvasPngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/cairo-canvas-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;
};

TEST_F(CairoCanvasPngTest, WrittenPngReadsBackAsTheSamePixels) {
  const auto canvas =
      CairoCanvas::render(LuchadorArt::menuBarImage(true, false, Color::systemRed()), 2.0);
  ASSERT_TRUE(canvas.has_value());
  const auto path = (folder_ / "mask.png").string();
  EXPECT_EQ(canvas->writePng(path), std::nullopt);

  CairoSurfacePtr read(cairo_image_surface_create_from_png(path.c_str()));
  ASSERT_EQ(cairo_surface_status(read.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(read.get()), 36);
  ASSERT_EQ(cairo_image_surface_get_height(read.get()), 36);
  const auto original = canvas->argb32();
  CairoCanvas::Argb32 back{
      .width = 36, .height = 36, .stride = cairo_image_surface_get_stride(read.get()), .bytes = {}};
  const unsigned char* data = cairo_image_surface_get_data(read.get());
  back.bytes.assign(data, data + static_cast<std::size_t>(back.stride) * 36);
  int worst = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 36; ++x) {
      const Argb a = decode(back.pixel(x, y));
      const Argb b = decode(original.pixel(x, y));
      EXPECT_EQ(a.a, b.a);
      // PNG keeps straight colour, so premultiplied channels of translucent pixels may come
      // back one step off.
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  }
  EXPECT_LE(worst, 1);
}

TEST_F(CairoCanvasPngTest, UnwritablePlaceGivesTheReason) {
  const auto canvas = CairoCanvas::render(LuchadorArt::menuBarImage(false, true, std::nullopt), 1);
  ASSERT_TRUE(canvas.has_value());
  const auto error = canvas->writePng((folder_ / "missing" / "mask.png").string());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
}

}  // namespace
}  // namespace hushwick::linux_platform
