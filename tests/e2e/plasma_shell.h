// SPDX-License-Identifier: MIT
#pragma once

// KDE Plasma's shell (plasmashell 5.27) on the private desktop's X server, with its default
// panel and system tray, in the Breeze or Breeze Dark look, the panel along any edge. Its
// helpers (kded5 with the StatusNotifierItem watcher and the GTK settings bridge,
// kactivitymanagerd) are started by the session bus on demand, as in a Plasma session, and end
// with it.

#include <optional>
#include <string>

#include "panel_screen.h"
#include "spawned_program.h"

namespace hushwick::test_support {

class PlasmaShell {
 public:
  enum class Edge { bottom, top, left, right };

  PlasmaShell() = default;
  PlasmaShell(const PlasmaShell&) = delete;
  PlasmaShell& operator=(const PlasmaShell&) = delete;
  ~PlasmaShell() { stop(); }

  // The first program the shell needs that is not installed, or empty.
  static std::string missingProgram();

  // Starts the shell and waits until its panel shows and the watcher is there. `dir` is the
  // session's folder, for the log. Empty on success, otherwise why not.
  std::string start(const std::string& dir);
  void stop();
  [[nodiscard]] bool running() { return shell_.running(); }
  [[nodiscard]] std::string log() const;

  // The panel along `edge`, in Breeze Dark or Breeze, with nothing in it that changes by itself
  // (the clock goes); returns once GTK's settings follow the look, so that a GTK program started
  // afterwards is drawn in it. Empty on success, otherwise why not.
  std::string arrange(Edge edge, bool dark);
  // The panel's strip of `screen`, as arranged last.
  [[nodiscard]] Screen::Box strip(const Screen& screen) const;

  // Runs a script in the shell's scripting console; what it printed, or none on failure.
  static std::optional<std::string> evaluate(const std::string& script);

 private:
  SpawnedProgram shell_;
  std::string logPath_;
  Edge edge_ = Edge::bottom;
  int thickness_ = 0;
};

// The popup menu on the screen (a window of type _NET_WM_WINDOW_TYPE_POPUP_MENU, whoever's it
// is), topmost first; none when no menu shows.
std::optional<Screen::Box> shownPopupMenu();

}  // namespace hushwick::test_support
