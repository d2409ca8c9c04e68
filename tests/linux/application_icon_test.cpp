// SPDX-License-Identifier: MIT
// The icons hushwick-icons draws for the icon theme, read back as the theme's users read them:
// PNG files loaded by cairo, each composited over a menu's background.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "glib_test_support.h"
#include "linux/system/glib_glue.h"
#include "linux/tray/cairo_glue.h"

namespace hushwick::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "io.hushwick.Hushwick";
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The folder hushwick-icons wrote, made once for the whole suite.
class ApplicationIcon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GErrorSlot error;
    GCharPtr dir(g_dir_make_tmp("hushwick-icons-XXXXXX", error.out()));
    ASSERT_TRUE(dir) << error.message();
    folder_ = new fs::path(dir.get());
    std::string program = HUSHWICK_ICONS_PROGRAM;
    std::string target = folder_->string();
    std::vector<gchar*> argv{program.data(), target.data(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                             nullptr, &out, nullptr, &status, error.out()))
        << error.message();
    const GCharPtr output(out);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output.get();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (folder_ != nullptr) fs::remove_all(*folder_, ec);
    delete folder_;
    folder_ = nullptr;
  }

  static fs::path png(int size) {
    return *folder_ / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
           (std::string(kAppId) + ".png");
  }
  static CairoSurfacePtr load(const fs::path& path) {
    CairoSurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()));
    EXPECT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS) << path;
    return surface;
  }

  static fs::path* folder_;
};

fs::path* ApplicationIcon::folder_ = nullptr;

TEST_F(ApplicationIcon, EveryIconThemeSizeIsAsLargeAsItsFolderSays) {
  for (const int size : kSizes) {
    const auto surface = load(png(size));
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), size);
    EXPECT_EQ(cairo_image_surface_get_height(surface.get()), size);
  }
  EXPECT_TRUE(fs::is_regular_file(*folder_ / "hicolor" / "scalable" / "apps" /
                                  (std::string(kAppId) + ".svg")));
}

TEST_F(ApplicationIcon, TheTraysSymbolicIconsAreThereByTheirThemeNames) {
  for (const char* state : {"live", "muted", "live-disconnected", "muted-disconnected"}) {
    const fs::path svg =
        *folder_ / "symbolic" / (std::string(kAppId) + "-" + state + "-symbolic.svg");
    GCharPtr text;
    gchar* contents = nullptr;
    ASSERT_TRUE(g_file_get_contents(svg.c_str(), &contents, nullptr, nullptr)) << svg;
    text.reset(contents);
    EXPECT_NE(std::string(text.get()).find("<svg "), std::string::npos) << svg;
  }
}

// WCAG's relative luminance of an sRGB colour, channels 0...1.
double luminance(double r, double g, double b) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(double l1, double l2) {
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

struct Background {
  const char* name;
  double grey;  // 0...1
};

class ApplicationIconOn : public ApplicationIcon,
                          public ::testing::WithParamInterface<Background> {};

// A graphic stands out where it differs from what is behind it by 3:1 or more. The share of the
// picture's pixels that do so tells a mask that reads from one that fades into the menu (the
// black template mask on a dark menu, the light green alone on a white one).
TEST_P(ApplicationIconOn, StandsOutFromTheMenuAtEverySize) {
  constexpr double kEnoughContrast = 3.0;
  constexpr double kShareThatMustStandOut = 0.10;
  const double back = GetParam().grey;
  const double backLuminance = luminance(back, back, back);
  for (const int size : kSizes) {
    const auto surface = load(png(size));
    cairo_surface_flush(surface.get());
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    int standingOut = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::ptrdiff_t offset =
            static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
        std::uint32_t p = 0;
        std::memcpy(&p, data + offset, sizeof p);
        // Premultiplied: over the background, each channel is c + (1 − a)·back.
        const double a = (p >> 24) / 255.0;
        const auto over = [&](int shift) { return ((p >> shift) & 0xFF) / 255.0 + (1 - a) * back; };
        if (contrast(luminance(over(16), over(8), over(0)), backLuminance) >= kEnoughContrast) {
          ++standingOut;
        }
      }
    }
    EXPECT_GE(standingOut, kShareThatMustStandOut * size * size)
        << size << " px: " << standingOut << " of " << size * size << " pixels stand out";
  }
}

INSTANTIATE_TEST_SUITE_P(Menus, ApplicationIconOn,
                         ::testing::Values(Background{"White", 1.0}, Background{"LightGrey", 0.94},
                                           Background{"DarkGrey", 0.17}, Background{"Black", 0.0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace hushwick::linux_platform
