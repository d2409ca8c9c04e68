#include "linux/tray.h"

#include <glib/gstdio.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "linux/cairo_canvas.h"
#include "linux/svg_icon_writer.h"

namespace hushwick::linux_platform {

StatusNotifierItem::Pixmap trayPixmap(int width, int height, int stride,
                                      const std::vector<std::uint8_t>& premultiplied) {
  StatusNotifierItem::Pixmap out;
  out.width = width;
  out.height = height;
  out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::size_t o = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word,
                  premultiplied.data() + static_cast<std::size_t>(y) * stride +
                      static_cast<std::size_t>(x) * 4,
                  4);
      const auto a = static_cast<std::uint8_t>(word >> 24U);
      const auto unpremultiply = [a](std::uint32_t c) -> std::uint8_t {
        if (a == 0) return 0;
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255U, (c * 255U + a / 2U) / a));
      };
      out.argb[o++] = a;
      out.argb[o++] = unpremultiply((word >> 16U) & 0xFFU);
      out.argb[o++] = unpremultiply((word >> 8U) & 0xFFU);
      out.argb[o++] = unpremultiply(word & 0xFFU);
    }
  }
  return out;
}

Tray::Tray(HushwickApp& app, GDBusConnection* connection, std::string iconFolder)
    : app_(&app),
      iconFolder_(std::move(iconFolder)),
      item_(connection, {"hushwick", "Hushwick", "Hardware", DbusMenu::kObjectPath}) {
  g_mkdir_with_parents(iconFolder_.c_str(), 0700);
  menu_.onCommand = [this](MenuRow::Command command) {
    app_->body().content.activate(command);
    // A command changes what the menu shows (the toggle, the trust row) without the
    // coordinator announcing anything.
    rebuild();
  };
  app_->observe([this] { rebuild(); });
  rebuild();
}

StatusNotifierItem::Icon Tray::iconFor(const Image& image) {
  StatusNotifierItem::Icon icon;
  if (image.isTemplate) {
    // A symbolic icon by name, which hosts recolour to the panel's foreground. The name follows
    // the picture, so each distinct picture is written once.
    const std::string svg = svgDocument(image);
    const std::string name =
        "hushwick-" + std::to_string(std::hash<std::string>{}(svg)&0xFFFFFFFFU) + "-symbolic";
    const std::string path = iconFolder_ + "/" + name + ".svg";
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      g_file_set_contents(path.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr);
    }
    icon.themePath = iconFolder_;
    icon.name = name;
    return icon;
  }
  for (const int size : kPixmapSizes) {
    const auto canvas = CairoCanvas::render(image, size / image.sizeInPoints.width);
    if (!canvas) continue;
    const auto pixels = canvas->argb32();
    icon.pixmaps.push_back(trayPixmap(pixels.width, pixels.height, pixels.stride, pixels.bytes));
  }
  return icon;
}

void Tray::rebuild() {
  auto scene = app_->body();
  item_.setIcon(iconFor(scene.label));
  item_.setToolTip(scene.content.statusText());
  menu_.show(scene.content.rows());
}

}  // namespace hushwick::linux_platform
