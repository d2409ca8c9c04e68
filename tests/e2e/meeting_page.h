// SPDX-License-Identifier: MIT
#pragma once

// The meeting page as the user sees it in the browser, read and clicked from outside through
// AT-SPI, the way a screen reader would: the microphone button's accessible name, and a click
// on it. Nothing of the program under test is used here.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "linux/atspi/atspi_glue.h"

namespace hushwick::test_support {

class MeetingPage {
 public:
  static constexpr const char* kButtonIdentifier = "microphone-button";

  // Joins the accessibility bus of this process's session (DBUS_SESSION_BUS_ADDRESS must
  // already point at it). False when there is none.
  static bool connect();

  // Follows the browser whose process is `browser`.
  explicit MeetingPage(pid_t browser) : browser_(browser) {}

  // The button's accessible name; none while the browser shows no such button. libatspi
  // answers from its cache, which the browser's events keep current while GLib's default main
  // context runs (waitForButtonName runs it). Its cache is left as it is: libatspi's own event
  // handlers rely on it, and without it they ask the browser while events are being dispatched,
  // which deadlocks libdbus.
  std::optional<std::string> buttonName();
  // Waits, running GLib's default main context, until the name starts with `prefix`.
  bool waitForButtonName(const std::string& prefix,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Clicks the button (its "press" action), as the user clicking it would.
  bool pressButton();
  // The title of the browser window, "…" + " - Chromium"; empty when it has none.
  std::string windowTitle();

 private:
  // The button, found again when the one held is gone.
  linux_platform::AtspiAccessibleRef button();
  linux_platform::AtspiAccessibleRef application();

  pid_t browser_;
  linux_platform::AtspiAccessibleRef button_;
};

}  // namespace hushwick::test_support
