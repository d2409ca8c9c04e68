// SPDX-License-Identifier: MIT
#include "linux/tray/tray.h"

#include <glib/gstdio.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "app/luchador_art.h"
#include "linux/tray/cairo_canvas.h"
#include "linux/tray/svg_icon_writer.h"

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

std::vector<StatusNotifierItem::Pixmap> trayPixmaps(const Image& image) {
  std::vector<StatusNotifierItem::Pixmap> pixmaps;
  for (const int size : Tray::kPixmapSizes) {
    const auto canvas = CairoCanvas::render(image, size / image.sizeInPoints.width);
    if (!canvas) continue;
    const auto pixels = canvas->argb32();
    pixmaps.push_back(trayPixmap(pixels.width, pixels.height, pixels.stride, pixels.bytes));
  }
  return pixmaps;
}

Tray::Tray(HushwickApp& app, GDBusConnection* connection, std::string iconFolder, LogSink& logSink)
    : app_(&app),
      iconFolder_(std::move(iconFolder)),
      log_(logSink, kBundleIdentifier, "tray"),
      menuLimits_(connection, DbusMenu::kObjectPath),
      item_(connection, {"hushwick", "Hushwick", "Hardware", DbusMenu::kObjectPath}, logSink) {
  writeIconTheme(logSink);
  item_.onRegisteredChanged = [this] { trayChanged(); };
  item_.onActivate = [this](int x, int y) {
    if (!startGtk()) return false;
    xembed_->show(shownIcon_, shownToolTip_, shownRows_);
    xembed_->popUpMenu(x, y);
    return true;
  };
  arm<&Tray::showInXembedTray>(xembedTimer_, kXembedDelayMilliseconds);
  menu_.onCommand = [this](MenuRow::Command command) {
    app_->body().content.activate(command);
    // A command changes what the menu shows (the toggle, the trust row) without the
    // coordinator announcing anything.
    rebuild();
  };
  app_->observe([this] { rebuild(); });
  rebuild();
}

void Tray::writeIconTheme(LogSink& logSink) {
  const Logger log(logSink, kBundleIdentifier, "tray");
  // Only a folder no one else can change: another user who could would have the icons written
  // through links of theirs, or show the panel icons of their choosing.
  std::string refusal;
  iconFiles_ = PrivateFolder::open(iconFolder_, refusal);
  if (!iconFiles_) {
    std::string error;
    iconFiles_ = PrivateFolder::makeTemporary("hushwick-icons", error);
    if (!iconFiles_) {
      log.error("Tray icons not written: %{public}s; %{public}s", refusal, error);
      return;
    }
    log.error("Icon folder not used: %{public}s; the icons go to %{public}s", refusal,
              iconFiles_->path());
    iconFolder_ = iconFiles_->path();
  }
  // Hosts given a theme path look for the name either in the hicolor theme below it (GTK's
  // icon themes, LXQt) or at its top (GTK's unthemed icons, waybar).
  static constexpr const char* kIndex =
      "[Icon Theme]\nName=Hicolor\nComment=Hushwick's own icons\nDirectories=symbolic/apps\n\n"
      "[symbolic/apps]\nContext=Applications\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n";
  std::optional<std::string> failure;
  std::string error;
  const auto hicolor = iconFiles_->subfolder("hicolor", error);
  const auto symbolic = hicolor ? hicolor->subfolder("symbolic", error) : nullptr;
  const auto apps = symbolic ? symbolic->subfolder("apps", error) : nullptr;
  if (!apps) failure = error;
  if (!failure) failure = hicolor->write("index.theme", kIndex);
  if (!failure) failure = writeSymbolicIcons(*apps);
  if (!failure) failure = writeSymbolicIcons(*iconFiles_);
  // The item still shows its pixmaps and, where the icons are installed, the names.
  if (failure) log.error("Tray icons not written: %{public}s", *failure);
}

StatusNotifierItem::Icon Tray::iconFor(const Image& image, const LuchadorArt::IconKey& key) const {
  StatusNotifierItem::Icon icon;
  // Tinted pictures (in a call) have no installed name and go as drawn.
  if (key.tint) {
    icon.pixmaps = trayPixmaps(image);
    return icon;
  }
  // A template picture goes by name alone, which hosts recolour to the panel's foreground;
  // given pixmaps as well, most hosts would show those as drawn. Every untinted key is one of
  // the four pictures installed at start-up.
  icon.themePath = iconFolder_;
  icon.name = symbolicIconName(key.muted, key.connected);
  return icon;
}

void Tray::rebuild() {
  auto scene = app_->body();
  // Rendering pixmaps is not cheap, and the key names the picture exactly.
  if (scene.labelKey != shownKey_) {
    shownIcon_ = iconFor(scene.label, scene.labelKey);
    shownKey_ = scene.labelKey;
  }
  // Changes with the picture, and goes out with it.
  shownIcon_.accessibleDescription = scene.labelDescription;
  item_.setIcon(shownIcon_);
  shownToolTip_ = scene.content.statusText();
  item_.setToolTip(shownToolTip_);
  shownRows_ = scene.content.rows();
  menu_.show(shownRows_);
  if (xembed_) xembed_->show(shownIcon_, shownToolTip_, shownRows_);
}

template <void (Tray::*then)()>
void Tray::arm(GlibSource& timer, int milliseconds) {
  // The source is owned by `timer`, a member: it is destroyed with the tray, never after it.
  timer = GlibSource::timeout(
      static_cast<guint>(milliseconds),
      [](gpointer tray) -> gboolean {
        (static_cast<Tray*>(tray)->*then)();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Tray::trayChanged() {
  if (item_.registered()) {
    xembedTimer_.reset();
    embedTimer_.reset();
    if (xembed_) xembed_->setVisible(false);
    return;
  }
  // The watcher went away: give a restarting panel the same time as one starting with the
  // session before the icon moves.
  arm<&Tray::showInXembedTray>(xembedTimer_, kXembedDelayMilliseconds);
}

bool Tray::startGtk() {
  if (!xembed_ && !gtkTried_) {
    gtkTried_ = true;
    xembed_ = GtkStatusIconTray::create();
    if (xembed_) {
      xembed_->onCommand = menu_.onCommand;
      xembed_->onEmbeddedChanged = [this] {
        if (xembed_->embedded()) log_.info("Tray icon shown in the system tray");
      };
    }
  }
  return xembed_ != nullptr;
}

void Tray::showInXembedTray() {
  if (item_.registered()) return;
  if (!startGtk()) {
    checkEmbedded();
    return;
  }
  xembed_->show(shownIcon_, shownToolTip_, shownRows_);
  xembed_->setVisible(true);
  arm<&Tray::checkEmbedded>(embedTimer_, kEmbedWaitMilliseconds);
}

void Tray::checkEmbedded() {
  if (item_.registered() || (xembed_ && xembed_->embedded()) || noTrayLogged_) return;
  // Headset and Teams go on working without an icon; a tray that comes later still gets it.
  noTrayLogged_ = true;
  log_.info("No tray to show the icon in");
  app_->menuBarExtraNotShown();
}

}  // namespace hushwick::linux_platform
