// SPDX-License-Identifier: MIT
#pragma once

// A window over the whole screen of DISPLAY, stacked above every other for as long as it exists:
// without a window manager a newly mapped window goes on top, and stays there. Kept apart from
// the tests, whose framework's names clash with Xlib's macros.

namespace hushwick::test_support {

class CoveringWindow {
 public:
  CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;
  ~CoveringWindow();

  // Whether it was put on the screen.
  [[nodiscard]] bool covers() const { return window_ != 0; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;  // NOLINT(google-runtime-int): Xlib's Window
};

}  // namespace hushwick::test_support
