// hushwick-icons: writes every picture the menu-bar icon can show as PNG files, at 1× and 2×,
// so that they can be looked at without a running tray.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/luchador_art.h"
#include "linux/cairo_canvas.h"
#include "linux/svg_icon_writer.h"
#include "platform/drawing.h"

namespace {

using hushwick::Color;
using hushwick::linux_platform::CairoCanvas;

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

int writeAll(const std::filesystem::path& folder) {
  int written = 0;
  for (bool connected : {true, false}) {
    for (bool muted : {false, true}) {
      for (bool inCall : {false, true}) {
        const auto image =
            hushwick::LuchadorArt::menuBarImage(muted, connected, tintFor(muted, inCall));
        for (const auto& density : kDensities) {
          const auto path = folder / fileName(connected, muted, inCall, density.suffix);
          const auto canvas = CairoCanvas::render(image, density.pixelsPerPoint);
          if (!canvas) {
            std::fprintf(stderr, "hushwick-icons: could not render %s\n", path.c_str());
            return 1;
          }
          if (const auto error = canvas->writePng(path.string())) {
            std::fprintf(stderr, "hushwick-icons: could not write %s: %s\n", path.c_str(),
                         error->c_str());
            return 1;
          }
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
  std::printf("hushwick-icons: wrote %d images to %s\n", written, folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: hushwick-icons FOLDER\n"
                 "Writes the menu-bar icon in every state, at 1x and 2x, as PNG files "
                 "(and the template states as symbolic SVG) into FOLDER (which must exist).\n");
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
