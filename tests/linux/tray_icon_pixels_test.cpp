// SPDX-License-Identifier: MIT
// The menu-bar icon as tray hosts get it, judged from pixels: the symbolic SVG rendered by
// librsvg (what GTK and Plasma hosts use) and the pixmaps as the item sends them, in every
// state and at the smallest and the largest size served.

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/luchador_art.h"
#include "linux/system/glib_glue.h"
#include "linux/tray/cairo_glue.h"
#include "linux/tray/svg_icon_writer.h"
#include "linux/tray/tray.h"

namespace hushwick::linux_platform {
namespace {

// Alpha (0...255) of the pixel under a point of the 100 × 100 design grid.
using AlphaAt = std::function<int(double x, double y)>;

AlphaAt svgAlpha(const std::string& svg, int size) {
  GErrorSlot error;
  const GObjectRef<RsvgHandle> handle = GObjectRef<RsvgHandle>::adopt(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(svg.data()), svg.size(), error.out()));
  EXPECT_TRUE(handle) << error.message();
  auto surface = std::make_shared<std::vector<std::uint32_t>>(
      static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0U);
  if (handle) {
    CairoSurfacePtr target(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(surface->data()),
                                            CAIRO_FORMAT_ARGB32, size, size, size * 4));
    CairoPtr cr(cairo_create(target.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    EXPECT_TRUE(rsvg_handle_render_document(handle.get(), cr.get(), &viewport, error.out()))
        << error.message();
    cairo_surface_flush(target.get());
  }
  return [surface, size](double x, double y) {
    const auto px = static_cast<std::size_t>(x * size / 100.0);
    const auto py = static_cast<std::size_t>(y * size / 100.0);
    return static_cast<int>((*surface)[py * static_cast<std::size_t>(size) + px] >> 24U);
  };
}

AlphaAt pixmapAlpha(const StatusNotifierItem::Pixmap& pixmap) {
  return [pixmap](double x, double y) {
    const auto px = static_cast<std::size_t>(x * pixmap.width / 100.0);
    const auto py = static_cast<std::size_t>(y * pixmap.height / 100.0);
    return static_cast<int>(pixmap.argb[(py * static_cast<std::size_t>(pixmap.width) + px) * 4]);
  };
}

struct Probe {
  const char* what;
  double x;
  double y;
};

// The slash runs from (10, 6) to (94, 94), 10 units wide, with a 6-unit gap on either side:
// points 8 units off its centre line lie in the gap, points on the line on the slash.
constexpr Probe kGap[] = {{"gap above the slash, upper left", 35.8, 21.4},
                          {"gap below the slash, upper left", 24.2, 32.5},
                          {"gap above the slash, lower right", 80.8, 68.6},
                          {"gap below the slash, lower right", 69.2, 79.6}};
constexpr Probe kSlash[] = {{"slash, upper left", 30.0, 27.0}, {"slash, lower right", 75.0, 74.1}};
// Clear of the slash band whether muted or not.
constexpr Probe kHead = {"forehead right of the diamond", 70.0, 20.0};
constexpr Probe kHoles[] = {{"left eye", 30.0, 46.0}, {"right eye", 70.0, 46.0}};
constexpr Probe kOutside[] = {{"outside, lower left", 2.0, 98.0}, {"outside, right", 97.0, 50.0}};

struct State {
  bool muted;
  bool connected;
  bool inCall;
};

std::string nameOf(const State& s, int size, const char* form) {
  return std::string(form) + (s.muted ? " muted" : " live") + (s.connected ? "" : " disconnected") +
         (s.inCall ? " in call" : "") + " at " + std::to_string(size) + " px";
}

// What every rendering of the mask must show. At 18 pixels the 6-unit gap is about one pixel
// wide, so it can only be told from the solid head by a clear drop in coverage; at 36 pixels a
// pixel fits inside it.
void expectMask(const State& s, int size, const AlphaAt& alpha) {
  const int solid = alpha(kHead.x, kHead.y);
  EXPECT_NEAR(solid, s.connected ? 255 : 102, 2) << kHead.what;
  for (const auto& p : kHoles) EXPECT_LT(alpha(p.x, p.y), solid / 3) << p.what;
  for (const auto& p : kOutside) EXPECT_EQ(alpha(p.x, p.y), 0) << p.what;
  for (const auto& p : kSlash) {
    EXPECT_GT(alpha(p.x, p.y), solid * 7 / 10) << p.what;
  }
  for (const auto& p : kGap) {
    if (!s.muted) {
      EXPECT_NEAR(alpha(p.x, p.y), solid, 2) << p.what << " is solid head when live";
    } else if (size >= 36) {
      EXPECT_LE(alpha(p.x, p.y), 8) << p.what;
    } else {
      EXPECT_LT(alpha(p.x, p.y), solid / 2) << p.what;
    }
  }
}

std::optional<Color> tintOf(const State& s) {
  if (!s.inCall) return std::nullopt;
  return s.muted ? Color::systemRed() : Color::systemGreen();
}

std::vector<State> allStates() {
  std::vector<State> states;
  for (const bool muted : {false, true}) {
    for (const bool connected : {true, false}) {
      for (const bool inCall : {false, true}) states.push_back({muted, connected, inCall});
    }
  }
  return states;
}

TEST(TrayIconPixels, SvgShowsTheSlashGapInEveryState) {
  for (const auto& s : allStates()) {
    const std::string svg = svgDocument(LuchadorArt::menuBarImage(s.muted, s.connected, tintOf(s)));
    for (const int size : {18, 36}) {
      SCOPED_TRACE(nameOf(s, size, "SVG"));
      expectMask(s, size, svgAlpha(svg, size));
    }
  }
}

TEST(TrayIconPixels, PixmapsShowTheSlashGapInEveryState) {
  for (const auto& s : allStates()) {
    const auto pixmaps = trayPixmaps(LuchadorArt::menuBarImage(s.muted, s.connected, tintOf(s)));
    for (const auto& p : pixmaps) {
      if (p.width != 18 && p.width != 36) continue;
      SCOPED_TRACE(nameOf(s, p.width, "pixmap"));
      expectMask(s, p.width, pixmapAlpha(p));
    }
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files a host loads by name are the pictures above, so they show the gap too.
TEST(TrayIconPixels, InstalledSymbolicIconsAreTheTemplatePictures) {
  const GCharPtr dir(g_dir_make_tmp("hushwick-icons-XXXXXX", nullptr));
  ASSERT_TRUE(dir);
  ASSERT_EQ(writeSymbolicIcons(dir.get()), std::nullopt);
  const struct {
    const char* name;
    bool muted;
    bool connected;
  } files[] = {{"io.hushwick.Hushwick-live-symbolic", false, true},
               {"io.hushwick.Hushwick-muted-symbolic", true, true},
               {"io.hushwick.Hushwick-live-disconnected-symbolic", false, false},
               {"io.hushwick.Hushwick-muted-disconnected-symbolic", true, false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(symbolicIconName(f.muted, f.connected), f.name);
    const std::string svg =
        readFile(std::filesystem::path(dir.get()) / (std::string(f.name) + ".svg"));
    EXPECT_EQ(svg, svgDocument(LuchadorArt::menuBarImage(f.muted, f.connected, std::nullopt)));
    expectMask({f.muted, f.connected, false}, 36, svgAlpha(svg, 36));
  }
  std::filesystem::remove_all(dir.get());
}

TEST(TrayIconPixels, WritingIntoAMissingFolderSaysWhichFile) {
  const auto failure = writeSymbolicIcons("/nonexistent-hushwick-folder");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("/nonexistent-hushwick-folder/io.hushwick.Hushwick-live-symbolic.svg"),
            std::string::npos)
      << *failure;
}

}  // namespace
}  // namespace hushwick::linux_platform
