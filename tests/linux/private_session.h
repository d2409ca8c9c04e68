// SPDX-License-Identifier: MIT
#pragma once

// A private desktop for tests that drive other applications through AT-SPI: its own session bus,
// an X server, the accessibility bus launcher (which brings up the accessibility bus and its
// registry) and, on request, Chromium showing a page. Everything lives in one temporary folder,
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

  // Makes the folder and points this process's environment at it.
  PrivateDesktopSession();
  PrivateDesktopSession(const PrivateDesktopSession&) = delete;
  PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;
  ~PrivateDesktopSession();

  // The first program the session needs that is not installed, or empty.
  static std::string missingProgram();

  // Starts the session bus, the X server and the accessibility bus, each waited for; the reason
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

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] const std::string& sessionBusAddress() const { return bus_.address(); }
  // This process's connection to the session bus.
  [[nodiscard]] GDBusConnection* sessionConnection() const { return sessionConnection_.get(); }

 private:
  // Starts a server that writes one line to its descriptor 3 once it is ready; that line, or
  // empty when none came in time.
  static std::string startAnnouncing(SpawnedProgram& process, const std::vector<std::string>& argv,
                                     const std::string& log, std::chrono::milliseconds limit);

  std::optional<std::string> accessibilityBusAddress();
  // A call to the launcher on the private session bus; empty when it fails.
  linux_platform::GVariantPtr call(const char* interface, const char* method, GVariant* parameters);

  std::string dir_;
  PrivateBus bus_;
  linux_platform::GObjectRef<GDBusConnection> sessionConnection_;
  SpawnedProgram display_;
  SpawnedProgram launcher_;
  SpawnedProgram chromium_;
};

}  // namespace hushwick::test_support
