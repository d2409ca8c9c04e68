// SPDX-License-Identifier: MIT
#pragma once

// GNOME Shell as users run it, on the private desktop's X server: `gnome-shell --x11` as the
// window and compositing manager, with the AppIndicator and KStatusNotifierItem extension
// (Debian's gnome-shell-extension-appindicator) enabled for the session's user. The shell is
// then the session's tray (the extension owns the StatusNotifierWatcher name) and its
// notification server. Its settings live in the session's XDG_CONFIG_HOME (GLib's keyfile
// backend), so nothing of the machine's own is read or changed.

#include <cstddef>
#include <string>
#include <vector>

#include "spawned_program.h"

namespace hushwick::test_support {

class GnomeShell {
 public:
  static constexpr const char* kTrayExtension = "ubuntu-appindicators@ubuntu.com";
  // The top bar's height.
  static constexpr int kBarHeight = 32;

  GnomeShell() = default;
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;
  ~GnomeShell() { stop(); }

  // The first program or file the shell needs that is not installed, or empty.
  static std::string missingProgram();

  // Starts the shell on this process's display and session bus, waits until it serves the tray
  // and notifications, and leaves the overview it starts in. `dir` is the session's folder, for
  // its log. Empty on success, otherwise why not.
  std::string start(const std::string& dir);
  void stop();
  [[nodiscard]] bool running() { return shell_.running(); }

  // Switches the tray extension on or off through the shell's own extension service, and waits
  // until the tray's watcher name has come or gone with it.
  bool setTrayEnabled(bool enabled);

  // What the shell has written so far, and from a point on (a size of the log read before).
  [[nodiscard]] std::string log() const;
  [[nodiscard]] std::string logSince(std::size_t from) const;

  // The texts of the labels the shell shows on the screen right now (its own accessibility
  // tree, as a screen reader reads it): notification banners among them. When the shell is not
  // found there, what is found instead, each in parentheses.
  std::vector<std::string> shownTexts();

 private:
  // Waits until the top bar has stopped changing for a while.
  static bool barSettled();

  SpawnedProgram shell_;
  std::string logPath_;
};

}  // namespace hushwick::test_support
