// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/luchador_art.h"
#include "linux/tray/cairo_canvas.h"
#include "linux/tray/dbus_menu.h"
#include "linux/tray/svg_icon_writer.h"
#include "linux/tray/tray.h"

namespace hushwick::linux_platform {
namespace {

std::vector<std::uint8_t> words(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  std::memcpy(bytes.data(), pixels.data(), bytes.size());
  return bytes;
}

TEST(TrayPixmap, UnpremultipliesAndWritesNetworkOrder) {
  // Two rows of two pixels with a padded stride of 12 bytes: the padding must not leak.
  const std::vector<std::uint32_t> pixels = {
      0xFF102030, 0x00000000, 0xDEADBEEF,  // row 0 (last word is padding)
      0x80400000, 0x66000066, 0xDEADBEEF,  // row 1: half-opaque red, 40 % blue
  };
  const auto p = trayPixmap(2, 2, 12, words(pixels));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 2);
  const std::vector<std::uint8_t> expected = {
      0xFF, 0x10, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00,  //
      0x80, 0x80, 0x00, 0x00, 0x66, 0x00, 0x00, 0xFF,  //
  };
  EXPECT_EQ(p.argb, expected);
}

TEST(TrayPixmap, MatchesTheCanvasForATintedIcon) {
  const auto image = LuchadorArt::menuBarImage(true, true, Color::systemRed());
  const auto canvas = CairoCanvas::render(image, 24.0 / 18.0);
  ASSERT_TRUE(canvas);
  const auto raw = canvas->argb32();
  const auto p = trayPixmap(raw.width, raw.height, raw.stride, raw.bytes);
  ASSERT_EQ(p.argb.size(), 24U * 24U * 4U);
  // The forehead right of the diamond, far from the slash, is solid head in the tint.
  const std::size_t at = (static_cast<std::size_t>(24 * 20 / 100) * 24 + 24 * 70 / 100) * 4;
  EXPECT_EQ(p.argb[at], 0xFF);
  EXPECT_EQ(p.argb[at + 1], 0xFF);  // system red's red channel is 1.0
  EXPECT_LT(p.argb[at + 2], 0x50);
}

TEST(DbusmenuLabel, DoublesUnderscoresSoNothingBecomesAMnemonic) {
  EXPECT_EQ(dbusmenuLabel("Jabra_Speak"), "Jabra__Speak");
  EXPECT_EQ(dbusmenuLabel("08:00  Mute → Teams"), "08:00  Mute → Teams");
  EXPECT_EQ(dbusmenuLabel("__"), "____");
}

// Symbolic-icon hosts recolour fills and nothing else, so the template icon must be made of
// filled shapes only.
TEST(SvgIcon, TemplateIconsAreFilledShapesOnly) {
  for (const bool muted : {false, true}) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(std::string(muted ? "muted" : "live") + (connected ? "" : ", disconnected"));
      const auto svg = svgDocument(LuchadorArt::menuBarImage(muted, connected, std::nullopt));
      ASSERT_FALSE(svg.empty());
      EXPECT_EQ(svg.find("stroke"), std::string::npos);
      EXPECT_EQ(svg.find("mask"), std::string::npos);
      EXPECT_NE(svg.find("viewBox=\"0 0 18.000 18.000\""), std::string::npos);
      EXPECT_NE(svg.find("fill-rule=\"evenodd\""), std::string::npos);
      // The slash's gap is cut out of the mask's own geometry: renderers that ignore clips
      // (Qt's) show it too.
      EXPECT_EQ(svg.find("clip-path"), std::string::npos);
      // Colour-scheme hosts recolour the text class; hosts that paint it as drawn show grey.
      EXPECT_NE(svg.find("id=\"current-color-scheme\""), std::string::npos);
      EXPECT_NE(svg.find(".ColorScheme-Text { color:#808080; }"), std::string::npos);
      EXPECT_NE(svg.find("class=\"ColorScheme-Text\""), std::string::npos);
      EXPECT_NE(svg.find("fill=\"currentColor\""), std::string::npos);
      EXPECT_NE(svg.find(connected ? "fill-opacity=\"1.000\"" : "fill-opacity=\"0.400\""),
                std::string::npos);
    }
  }
}

TEST(SvgIcon, ImageThatDrawsNothingGivesNoDocument) {
  Image nothing{{18, 18}, true, [](DrawingContext*) { return false; }};
  EXPECT_TRUE(svgDocument(nothing).empty());
}

}  // namespace
}  // namespace hushwick::linux_platform
