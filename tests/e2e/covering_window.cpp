// SPDX-License-Identifier: MIT
#include "covering_window.h"

#include <X11/Xlib.h>

namespace hushwick::test_support {

CoveringWindow::CoveringWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  const int screen = DefaultScreen(display);
  window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                static_cast<unsigned>(DisplayWidth(display, screen)),
                                static_cast<unsigned>(DisplayHeight(display, screen)), 0, 0,
                                BlackPixel(display, screen));
  XStoreName(display, window_, "Editor");
  XMapRaised(display, window_);
  XSync(display, False);
}

CoveringWindow::~CoveringWindow() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  if (window_ != 0) XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace hushwick::test_support
