// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "platform/desktop_windows.h"

namespace hushwick::linux_platform {

// The desktop's top-level windows from the X server named by DISPLAY (XWayland included): the
// window manager's client list (_NET_CLIENT_LIST) while one runs, else the root window's
// children; each with _NET_WM_PID, its title (_NET_WM_NAME, else WM_NAME), WM_CLASS's class, and
// where it stands: minimized (_NET_WM_STATE_HIDDEN, WM_STATE iconic), on another workspace
// (_NET_WM_DESKTOP against _NET_CURRENT_DESKTOP), covered (not viewable, or every pixel of its
// top-level ancestor under viewable windows stacked above it). A connection of its own for each
// listing, closed again at once: an X server that went away must not take the program with it,
// and a listing (a few dozen round trips) is cheap beside the reads it comes before. Without a
// display, or when the server cannot be reached, the list is empty; windows that vanish while they
// are read are left out.
class X11DesktopWindows final : public DesktopWindows {
 public:
  [[nodiscard]] std::vector<DesktopWindow> windows() override;
};

}  // namespace hushwick::linux_platform
