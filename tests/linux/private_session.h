// SPDX-License-Identifier: MIT
#pragma once

// A private desktop for tests that drive other applications through AT-SPI: its own session bus,
// a display (an X server, or a Wayland compositor with no X display anywhere), the accessibility
// bus launcher (which brings up the accessibility bus and its registry) and, on request, Chromium
// showing a page. Everything lives in one temporary folder,
// and this process's environment (inherited by every child) points at it alone, so the user's
// session, display and settings are never touched. Construct it before anything in the process
// talks to D-Bus or AT-SPI: both keep the addresses they first find.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "linux/system/glib_glue.h"
#include "private_bus.h"
#include "spawned_program.h"

namespace hushwick::test_support {

class PrivateDesktopSession {
 public:
  static constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
  // The X server's one screen.
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 800;
  // The unprivileged user the Wayland compositor runs as: sway refuses to run as root.
  static constexpr int kCompositorUser = 65534;

  // What applications draw on: Xvfb (DISPLAY), or sway headless (WAYLAND_DISPLAY, an absolute
  // path, and no DISPLAY in any process of the session).
  enum class Display { x11, wayland };

  // Makes the folder and points this process's environment at it.
  explicit PrivateDesktopSession(Display display = Display::x11);
  PrivateDesktopSession(const PrivateDesktopSession&) = delete;
  PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;
  ~PrivateDesktopSession();

  // The first program the session needs that is not installed, or empty.
  static std::string missingProgram(Display display = Display::x11);

  // Starts the session bus, the display and the accessibility bus, each waited for; the reason
  // on failure.
  std::string start(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Starts Chromium showing `url`, with its accessibility tree exposed over AT-SPI; `extra`
  // goes on its command line before the URL.
  bool startChromium(const std::string& url, const std::vector<std::string>& extra = {});
  // Ends Chromium at once, as a crash would, and waits until it is gone.
  void killChromium();
  [[nodiscard]] pid_t chromiumPid() const { return chromium_.pid(); }
  [[nodiscard]] std::string chromiumLog() const;

  // The accessibility switch that AT-SPI clients consult (org.a11y.Status IsEnabled).
  bool setAccessibilityEnabled(bool enabled);
  // Its current value; none when the launcher does not answer.
  std::optional<bool> accessibilityEnabled();

  [[nodiscard]] Display display() const { return displayKind_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] const std::string& sessionBusAddress() const { return bus_.address(); }
  // This process's connection to the session bus.
  [[nodiscard]] GDBusConnection* sessionConnection() const { return sessionConnection_.get(); }

 private:
  // Starts a server that writes one line to its descriptor 3 once it is ready; that line, or
  // empty when none came in time.
  static std::string startAnnouncing(SpawnedProgram& process, const std::vector<std::string>& argv,
                                     const std::string& log, std::chrono::milliseconds limit);

  // Xvfb on the first free display, named by DISPLAY once it takes connections.
  std::string startX11(std::chrono::milliseconds limit);
  // sway headless as kCompositorUser, in a runtime folder of its own; empty once its socket takes
  // connections and WAYLAND_DISPLAY names it, otherwise why not.
  std::string startCompositor(std::chrono::milliseconds limit);
  // The accessibility bus launcher, waited for until its bus is up and switched on.
  std::string startAccessibility(std::chrono::milliseconds limit);
  std::optional<std::string> accessibilityBusAddress();
  // A call to the launcher on the private session bus; empty when it fails.
  linux_platform::GVariantPtr call(const char* interface, const char* method, GVariant* parameters);

  Display displayKind_;
  std::string dir_;
  PrivateBus bus_;
  linux_platform::GObjectRef<GDBusConnection> sessionConnection_;
  SpawnedProgram display_;
  SpawnedProgram launcher_;
  SpawnedProgram chromium_;
};

}  // namespace hushwick::test_support
