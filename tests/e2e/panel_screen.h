// SPDX-License-Identifier: MIT
#pragma once

// Real desktop panels on the private desktop's display, and what they show, read from
// screenshots of the whole screen: xfce4-panel with its notification area, lxqt-panel with its
// status notifier, trayer (an XEmbed tray and nothing else), and on Wayland waybar with its tray.
// Each is started privately: its configuration in the session's own XDG_CONFIG_HOME, its helpers
// (xfconfd) started by us.

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spawned_program.h"

namespace hushwick::test_support {

// One screenshot: 0xRRGGBB per pixel.
class Screen {
 public:
  // The whole screen (the X server's, or grim's copy of the Wayland compositor's), also written to
  // `path` (unless empty) as PNG for a person to look at. None when it failed.
  static std::optional<Screen> take(const std::string& path = {});
  // A screenshot written earlier.
  static std::optional<Screen> load(const std::string& path);

  struct Box {
    int left = 0;
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0;
    [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
  };

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::uint32_t at(int x, int y) const;
  // The most common colour inside `area`.
  [[nodiscard]] std::uint32_t commonColour(const Box& area) const;
  // Pixels inside `area` that differ from `other` by more than `margin` in some channel.
  [[nodiscard]] int changedPixels(const Screen& other, const Box& area, int margin = 40) const;
  // The smallest box around those pixels.
  [[nodiscard]] Box changedBox(const Screen& other, const Box& area, int margin = 40) const;

  // Perceived brightness, 0...255.
  static double luma(std::uint32_t rgb);

 private:
  static Screen fromImage(cairo_surface_t* image);

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

class Panel {
 public:
  enum class Kind { xfce, lxqt, trayer, waybar };
  // Height of the strip along the top of the screen that each panel takes.
  static constexpr int kHeight = 32;

  Panel() = default;
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  ~Panel() { stop(); }

  // The first program `kind` needs that is not installed, or empty.
  static std::string missingProgram(Kind kind);
  // Starts the panel along the top edge in a light or dark theme, and waits until it shows (and,
  // for the two with a notification area, owns the StatusNotifierWatcher name). `dir` is the
  // session's folder, for logs. Empty on success, otherwise why not.
  std::string start(Kind kind, bool dark, const std::string& dir);
  void stop();
  [[nodiscard]] std::string log() const;

 private:
  SpawnedProgram settings_;
  SpawnedProgram panel_;
  std::string logPath_;
};

// Whether `name` has an owner on the session bus of this process.
bool sessionNameHasOwner(const std::string& name);

}  // namespace hushwick::test_support
