// SPDX-License-Identifier: MIT
#include "panel_screen.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "hushwick_desktop.h"
#include "linux/system/glib_glue.h"
#include "linux/tray/cairo_glue.h"

namespace hushwick::test_support {

namespace {

using linux_platform::CairoPtr;
using linux_platform::CairoSurfacePtr;
using linux_platform::GErrorSlot;
using linux_platform::GObjectRef;
using linux_platform::GVariantPtr;

constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int channelDifference(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFFU);
    const int cb = static_cast<int>((b >> shift) & 0xFFU);
    most = std::max(most, std::abs(ca - cb));
  }
  return most;
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

std::string configHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config != nullptr ? config : "";
}

// One panel along the top with nothing but the notification area, at its right end as desktops
// keep it (a transparent separator takes the rest), so that menus open over the screen's corner.
constexpr const char* kXfcePanel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="DARK"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

constexpr const char* kLxqtPanel = R"([General]
__userfile__=true
panels=panel1

[panel1]
alignment=-1
desktop=0
plugins=statusnotifier
position=Top
panelSize=32
iconSize=22
width=100
width-percent=true
hidable=false

[statusnotifier]
type=statusnotifier
)";

// LXQt's appearance settings: its panel theme and the palette that Qt widgets (and icons that
// follow the colour scheme) take their colours from.
std::string lxqtAppearance(bool dark) {
  return std::string(
             "[General]\n__userfile__=true\nicon_theme=hicolor\n"
             "icon_follow_color_scheme=true\ntheme=") +
         (dark ? "dark\n\n[Palette]\nwindow_color=#31363b\n" : "light\n");
}

// waybar along the top with nothing but its tray at the right end, as tall as the other panels.
constexpr const char* kWaybar = R"({
  "layer": "top",
  "position": "top",
  "height": 32,
  "modules-left": [],
  "modules-center": [],
  "modules-right": ["tray"],
  "tray": {"icon-size": 22, "spacing": 8}
}
)";

// Its own stylesheet, in place of the one it installs (which styles modules this bar has not).
std::string waybarStyle(bool dark) {
  return std::string("* { font-family: sans-serif; font-size: 13px; }\n") +
         "window#waybar { background: " +
         (dark ? "#222222; color: #ffffff" : "#eeeeee; color: #222222") +
         "; }\n#tray { padding: 0 8px; }\n";
}

}  // namespace

std::optional<Screen> Screen::take(const std::string& path) {
  // A Wayland session has no screen to read from outside but the compositor's own copy, which
  // grim asks for (wlroots' screencopy); the pointer's arrow is drawn into it.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr) {
    std::string file = path;
    if (file.empty()) {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      file = std::string(runtime != nullptr ? runtime : "/tmp") + "/screen.png";
    } else {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    }
    if (runCommand({"grim", file}).exitStatus != 0) return std::nullopt;
    return load(file);
  }
  // The root window's contents are what the screen shows: every mapped window, menus included.
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.get(), root, &attributes) == 0) return std::nullopt;
  const CairoSurfacePtr screen(cairo_xlib_surface_create(display.get(), root, attributes.visual,
                                                         attributes.width, attributes.height));
  const CairoSurfacePtr image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height));
  const CairoPtr cr(cairo_create(image.get()));
  cairo_set_source_surface(cr.get(), screen.get(), 0, 0);
  cairo_paint(cr.get());
  cairo_surface_flush(image.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  if (!path.empty()) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (cairo_surface_write_to_png(image.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
      return std::nullopt;
    }
  }
  return fromImage(image.get());
}

std::optional<Screen> Screen::load(const std::string& path) {
  const CairoSurfacePtr image(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return fromImage(image.get());
}

Screen Screen::fromImage(cairo_surface_t* image) {
  cairo_surface_flush(image);
  Screen s;
  s.width_ = cairo_image_surface_get_width(image);
  s.height_ = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  s.pixels_.resize(static_cast<std::size_t>(s.width_) * static_cast<std::size_t>(s.height_));
  for (int y = 0; y < s.height_; ++y) {
    for (int x = 0; x < s.width_; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word,
                  data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
      s.pixels_[static_cast<std::size_t>(y) * s.width_ + x] = word & 0xFFFFFFU;
    }
  }
  return s;
}

std::uint32_t Screen::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::uint32_t Screen::commonColour(const Box& area) const {
  std::map<std::uint32_t, int> counts;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) ++counts[at(x, y)];
  }
  std::uint32_t best = 0;
  int most = -1;
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      most = n;
      best = colour;
    }
  }
  return best;
}

int Screen::changedPixels(const Screen& other, const Box& area, int margin) const {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (channelDifference(at(x, y), other.at(x, y)) > margin) ++n;
    }
  }
  return n;
}

Screen::Box Screen::changedBox(const Screen& other, const Box& area, int margin) const {
  Box box{area.right, area.bottom, area.left, area.top};
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (channelDifference(at(x, y), other.at(x, y)) <= margin) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

double Screen::luma(std::uint32_t rgb) {
  const double r = (rgb >> 16U) & 0xFFU;
  const double g = (rgb >> 8U) & 0xFFU;
  const double b = rgb & 0xFFU;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

bool sessionNameHasOwner(const std::string& name) {
  GErrorSlot error;
  const auto bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has != FALSE;
}

std::string Panel::missingProgram(Kind kind) {
  // Clicks on X panels go through xdotool; on Wayland through the tests' own virtual pointer.
  std::vector<std::string> needed;
  if (kind != Kind::waybar) needed.emplace_back("xdotool");
  switch (kind) {
    case Kind::xfce:
      needed.insert(needed.end(), {"xfce4-panel", kXfconfd});
      break;
    case Kind::lxqt:
      needed.emplace_back("lxqt-panel");
      break;
    case Kind::trayer:
      needed.emplace_back("trayer");
      break;
    case Kind::waybar:
      needed.insert(needed.end(), {"waybar", "grim"});
      break;
  }
  for (const auto& program : needed) {
    if (!haveProgram(program)) return program;
  }
  return {};
}

std::string Panel::start(Kind kind, bool dark, const std::string& dir) {
  stop();
  const std::string config = configHome();
  if (config.empty()) return "XDG_CONFIG_HOME is not set";
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
  switch (kind) {
    case Kind::xfce: {
      std::string channel = kXfcePanel;
      channel.replace(channel.find("DARK"), 4, dark ? "true" : "false");
      if (!writeText(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", channel)) {
        return "cannot write the panel's settings";
      }
      // The settings daemon is normally started on demand by the bus; ours has no service files.
      if (!settings_.start({kXfconfd}, dir + "/xfconfd.log")) return "xfconfd did not start";
      if (!HushwickDesktop::waitUntil([] { return sessionNameHasOwner("org.xfce.Xfconf"); })) {
        return "xfconfd took no name";
      }
      argv = {"xfce4-panel", "--disable-wm-check"};
      environment = {{"GTK_THEME", dark ? "Adwaita:dark" : "Adwaita"}};
      break;
    }
    case Kind::lxqt:
      if (!writeText(config + "/lxqt/panel.conf", kLxqtPanel) ||
          !writeText(config + "/lxqt/lxqt.conf", lxqtAppearance(dark))) {
        return "cannot write the panel's settings";
      }
      argv = {"lxqt-panel"};
      environment = {{"QT_QPA_PLATFORMTHEME", "lxqt"}};
      break;
    case Kind::trayer:
      argv = {"trayer",
              "--edge",
              "top",
              "--align",
              "left",
              "--widthtype",
              "pixel",
              "--width",
              "160",
              "--heighttype",
              "pixel",
              "--height",
              "32",
              "--transparent",
              "false",
              "--SetDockType",
              "false",
              "--tint",
              dark ? "0x303030" : "0xe0e0e0"};
      break;
    case Kind::waybar:
      if (!writeText(config + "/waybar/config", kWaybar) ||
          !writeText(config + "/waybar/style.css", waybarStyle(dark))) {
        return "cannot write the panel's settings";
      }
      argv = {"waybar", "--config", config + "/waybar/config", "--style",
              config + "/waybar/style.css"};
      // Its menus are GTK's own, in the theme that matches the bar.
      environment = {{"GTK_THEME", dark ? "Adwaita:dark" : "Adwaita"}};
      break;
  }
  // The panel inherits this process's environment: set its own variables for the start only.
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  logPath_ = dir + "/" + argv.front() + ".log";
  const bool started = panel_.start(argv, logPath_);
  for (const auto& [name, value] : environment) unsetenv(name.c_str());
  if (!started) return argv.front() + " did not start";
  if (kind != Kind::trayer) {
    if (!HushwickDesktop::waitUntil(
            [this] { return !panel_.running() || sessionNameHasOwner(kWatcherName); })) {
      return argv.front() + " did not take " + kWatcherName + ":\n" + log();
    }
  }
  if (!panel_.running()) return argv.front() + " ended:\n" + log();
  return {};
}

void Panel::stop() {
  panel_.stop();
  settings_.stop();
}

std::string Panel::log() const { return logPath_.empty() ? "" : readFile(logPath_); }

}  // namespace hushwick::test_support
