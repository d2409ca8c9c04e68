// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hushwick {

// One top-level window of the desktop as the window system shows it, whether or not its
// application takes part in accessibility.
struct DesktopWindow {
  // The process that owns the window, 0 when the window does not say.
  std::int32_t processIdentifier = 0;
  // Its title, as the window list or a task bar shows it.
  std::string title;
  // The application class the window gives (X11 WM_CLASS class, a Wayland app id), empty when
  // it gives none.
  std::string applicationClass;
  // Where it stands, as far as the window system tells; all false when it does not. Minimized
  // (iconified, or hidden by the window manager); on a workspace other than the one shown; not
  // on the screen at all or covered whole by the windows stacked above it.
  bool minimized = false;
  bool onOtherWorkspace = false;
  bool covered = false;
};

// The windows of the user's desktop. Seeing an application here and not among the accessibility
// service's applications means it started before accessibility was on and hides its controls.
class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The top-level windows now, in the window system's order; empty when it cannot be asked.
  [[nodiscard]] virtual std::vector<DesktopWindow> windows() = 0;
};

}  // namespace hushwick
