#pragma once

#include <vector>

#include "platform/desktop_windows.h"

namespace hushwick::linux_platform {

// The desktop's top-level windows from the X server named by DISPLAY (XWayland included): the
// window manager's client list (_NET_CLIENT_LIST) where there is one, else the root window's
// children; each with _NET_WM_PID, its title (_NET_WM_NAME, else WM_NAME) and WM_CLASS's class.
// A connection of its own for each listing, closed again at once: listings are rare (a Teams
// that is not on the accessibility bus, a grant of accessibility) and an X server that went
// away must not take the program with it. Without a display, or when the server cannot be
// reached, the list is empty; windows that vanish while they are read are left out.
class X11DesktopWindows final : public DesktopWindows {
 public:
  [[nodiscard]] std::vector<DesktopWindow> windows() override;
};

}  // namespace hushwick::linux_platform
