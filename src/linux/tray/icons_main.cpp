// SPDX-License-Identifier: MIT
// hushwick-icons: writes every picture the menu-bar icon can show as PNG files, at 1× and 2×,
// so that they can be looked at without a running tray; and the icons the installed program
// brings to the icon theme, laid out as the theme's folders are (hicolor/, symbolic/).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/luchador_art.h"
#include "linux/tray/cairo_canvas.h"
#include "linux/tray/svg_icon_writer.h"
#include "platform/drawing.h"
#include "platform/logger.h"

namespace {

using hushwick::Color;
using hushwick::DrawingContext;
using hushwick::Image;
using hushwick::linux_platform::CairoCanvas;
namespace fs = std::filesystem;

struct Density {
  double pixelsPerPoint;
  const char* suffix;
};
constexpr Density kDensities[] = {{1.0, ""}, {2.0, "@2x"}};

// The same choice of tint as the menu bar makes: red or green during a call, none (a template,
// drawn black here) outside one.
std::optional<Color> tintFor(bool muted, bool inCall) {
  if (!inCall) return std::nullopt;
  return muted ? Color::systemRed() : Color::systemGreen();
}

std::string fileName(bool connected, bool muted, bool inCall, const char* suffix) {
  return std::string("luchador-") + (connected ? "connected" : "disconnected") + "-" +
         (muted ? "muted" : "live") + "-" + (inCall ? "in-call" : "no-call") + suffix + ".png";
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr && std::fclose(file) != 0) return false;
  if (!ok) std::fprintf(stderr, "hushwick-icons: could not write %s\n", path.c_str());
  return ok;
}

// The pixel sizes that icon themes look application icons up at (menus 16–24, docks and
// launchers 32–64, application grids and software centres 128–256).
constexpr int kApplicationIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The mask is drawn in 100 units to the 18-point image; the outline reaches half this width
// past the mask's edge, which just fits inside the image at the top and bottom.
constexpr double kOutlineWidth = 8.0;
// A dark shade of the in-call green: the green alone is too light for a white menu, the shade
// too dark for a black one; together the mask stands out from either.
constexpr Color kOutlineColor{0.082, 0.322, 0.145, 1.0};

// Draws what it is given, with a dark outline around every filled shape: the outline is
// stroked first, so the fill covers its inner half and the outer half rims the mask and its
// holes.
class OutlinedContext final : public DrawingContext {
 public:
  explicit OutlinedContext(DrawingContext& target) : target_(target) {}

  void scale(double sx, double sy) override { target_.scale(sx, sy); }
  void setAlpha(double alpha) override { target_.setAlpha(alpha); }
  void setBlendMode(hushwick::BlendMode mode) override { target_.setBlendMode(mode); }
  void setFillColor(Color color) override { target_.setFillColor(color); }
  void setStrokeColor(Color color) override {
    strokeColor_ = color;
    target_.setStrokeColor(color);
  }
  void fill(const hushwick::Path& path) override {
    hushwick::Path outline = path;
    outline.setLineWidth(kOutlineWidth);
    outline.setLineCapStyle(hushwick::LineCap::round);
    target_.setStrokeColor(kOutlineColor);
    target_.stroke(outline);
    target_.setStrokeColor(strokeColor_);
    target_.fill(path);
  }
  void stroke(const hushwick::Path& path) override { target_.stroke(path); }

 private:
  DrawingContext& target_;
  Color strokeColor_ = Color::black();
};

// The application icon: the mask as it looks during a call with the microphone live, in full
// colour, outlined so that it reads on light and dark menus alike.
Image applicationImage() {
  Image mask = hushwick::LuchadorArt::menuBarImage(false, true, Color::systemGreen());
  Image outlined = mask;
  outlined.draw = [draw = std::move(mask.draw)](DrawingContext* context) {
    if (context == nullptr) return draw(nullptr);
    OutlinedContext outlinedContext(*context);
    return draw(&outlinedContext);
  };
  return outlined;
}

bool writePng(const Image& image, double pixelsPerPoint, const fs::path& path) {
  const auto canvas = CairoCanvas::render(image, pixelsPerPoint);
  if (!canvas) {
    std::fprintf(stderr, "hushwick-icons: could not render %s\n", path.c_str());
    return false;
  }
  if (const auto error = canvas->writePng(path.string())) {
    std::fprintf(stderr, "hushwick-icons: could not write %s: %s\n", path.c_str(), error->c_str());
    return false;
  }
  return true;
}

bool makeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "hushwick-icons: could not create %s: %s\n", folder.c_str(),
                 error.message().c_str());
  }
  return !error;
}

// hicolor/<size>x<size>/apps/<id>.png at every size, and hicolor/scalable/apps/<id>.svg.
bool writeApplicationIcons(const fs::path& folder, int& written) {
  const std::string name(hushwick::kBundleIdentifier);
  const Image image = applicationImage();
  for (const int size : kApplicationIconSizes) {
    const fs::path apps =
        folder / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    if (!makeFolder(apps)) return false;
    if (!writePng(image, size / image.sizeInPoints.width, apps / (name + ".png"))) return false;
    ++written;
  }
  const fs::path scalable = folder / "hicolor" / "scalable" / "apps";
  if (!makeFolder(scalable)) return false;
  if (!writeText(scalable / (name + ".svg"), hushwick::linux_platform::svgDocument(image))) {
    return false;
  }
  ++written;
  return true;
}

// The tray's symbolic icons, exactly as the tray writes them for itself at start-up; panels
// recolour them to their own foreground. Outside a call the tray shows these.
bool writeSymbolicIcons(const fs::path& folder, int& written) {
  if (!makeFolder(folder)) return false;
  if (const auto error = hushwick::linux_platform::writeSymbolicIcons(folder.string())) {
    std::fprintf(stderr, "hushwick-icons: %s\n", error->c_str());
    return false;
  }
  written += 4;
  return true;
}

int writeAll(const std::filesystem::path& folder) {
  int written = 0;
  for (bool connected : {true, false}) {
    for (bool muted : {false, true}) {
      for (bool inCall : {false, true}) {
        const auto image =
            hushwick::LuchadorArt::menuBarImage(muted, connected, tintFor(muted, inCall));
        for (const auto& density : kDensities) {
          const auto path = folder / fileName(connected, muted, inCall, density.suffix);
          if (!writePng(image, density.pixelsPerPoint, path)) return 1;
          ++written;
        }
        // Template pictures also as the symbolic SVG that tray hosts recolour.
        if (!inCall) {
          auto path = folder / fileName(connected, muted, inCall, "");
          path.replace_extension(".svg");
          if (!writeText(path, hushwick::linux_platform::svgDocument(image))) return 1;
          ++written;
        }
      }
    }
  }
  if (!writeApplicationIcons(folder, written)) return 1;
  if (!writeSymbolicIcons(folder / "symbolic", written)) return 1;
  std::printf("hushwick-icons: wrote %d images to %s\n", written, folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: hushwick-icons FOLDER\n"
                 "Writes into FOLDER (which must exist) the menu-bar icon in every state, at 1x "
                 "and 2x, as PNG files (and the template states as SVG); the application icon "
                 "as the icon theme keeps it, hicolor/<size>x<size>/apps/*.png and "
                 "hicolor/scalable/apps/*.svg; and the tray's symbolic icons in symbolic/.\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "hushwick-icons: %s is not a folder%s%s\n", folder.c_str(),
                 error ? ": " : "", error ? error.message().c_str() : "");
    return 1;
  }
  return writeAll(folder);
}
