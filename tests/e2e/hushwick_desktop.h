// SPDX-License-Identifier: MIT
#pragma once

// A whole private desktop for the tray program, and the program itself running in it: session
// and system buses, an X server with the accessibility bus, a PulseAudio server with the
// headset's virtual source, a notification server and UPower (both python-dbusmock), a tray host
// and a browser showing the meeting page. Everything is looked at from outside, as the user
// and the desktop see it: the tray through the host, the headset through pactl, the page
// through AT-SPI, the battery and notifications through the mocks.
//
// Construct it before anything in the process talks to D-Bus, AT-SPI or PulseAudio: they all
// keep the addresses they first find. Main thread only.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting_page.h"
#include "panel_screen.h"
#include "private_bus.h"
#include "private_session.h"
#include "pulse_server.h"
#include "spawned_program.h"
#include "tray_host.h"

namespace hushwick::test_support {

class HushwickDesktop {
 public:
  static constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(10);
  // What the headset's input is set back to by an unmute press.
  static constexpr const char* kLiveVolume = "60%";

  // One notification as the notification server received it.
  struct Notification {
    std::string appName;
    std::string summary;
    std::string body;
  };

  // The headset's input as PulseAudio reports it.
  struct HeadsetInput {
    int volumePercent = 0;
    bool muted = false;
  };

  // What shows the tray item: the tests' own host, or a real xfce4-panel along the top of the
  // screen (followed by the same host for the menu's rows), with the browser below it.
  enum class Tray { host, panel };

  using Display = PrivateDesktopSession::Display;

  // `program` is the tray program; `pages` the folder of the meeting pages; `display` what
  // everything draws on (the browser, the panels, the program's menu).
  HushwickDesktop(std::string program, std::string pages, Tray tray = Tray::host,
                  Display display = Display::x11);
  HushwickDesktop(const HushwickDesktop&) = delete;
  HushwickDesktop& operator=(const HushwickDesktop&) = delete;
  ~HushwickDesktop();

  // The first program needed that is not installed, or empty.
  static std::string missingProgram(Tray tray = Tray::host, Display display = Display::x11);

  // Starts every server; empty on success, otherwise why not. The browser is started
  // separately (showPage).
  std::string start();

  // The headset, as PulseAudio's virtual source "jabra_in".
  bool plugInHeadset();
  bool unplugHeadset();
  [[nodiscard]] bool headsetPlugged() const;
  // A press of its mute button: the input volume to 0, or back to kLiveVolume.
  bool pressMute();
  bool pressUnmute();
  // A press that the host undoes at once: 0, then back to kLiveVolume straight after.
  bool pressBounce();
  [[nodiscard]] std::optional<HeadsetInput> headsetInput() const;
  // A call: some program records from the headset.
  bool startCall();
  void endCall();

  // The browser, started on the page `name` of the pages folder (e.g. "meeting.html?muted=1"),
  // or on any URL containing "://" or "about:", with `browserFlags` besides the usual ones; waits
  // until it is on the accessibility bus.
  bool showPage(const std::string& name, const std::vector<std::string>& browserFlags = {});
  void closeBrowser();
  [[nodiscard]] std::string pageUrl(const std::string& name) const;
  // The meeting page in the browser shown last; one that finds nothing once it is closed.
  MeetingPage& page() { return *page_; }
  PrivateDesktopSession& session() { return session_; }

  // The accessibility switch of the session (org.a11y.Status IsEnabled).
  bool setAccessibilityEnabled(bool enabled) { return session_.setAccessibilityEnabled(enabled); }
  std::optional<bool> accessibilityEnabled() { return session_.accessibilityEnabled(); }

  // The sound server itself, to be killed and started again (it comes back with the headset).
  PulseServer& soundServer() { return pulse_; }

  // The notification server and UPower, taken away and brought back; starting one that runs
  // already does nothing. Empty on success, otherwise why not.
  void stopNotificationServer() { notificationServer_.stop(); }
  std::string startNotificationServer();
  void stopUPower() { upower_.stop(); }
  std::string startUPower();

  // The headset's battery as UPower reports it, in place of any before: its object, then
  // DeviceAdded, as UPower announces a device; the program follows those announcements.
  bool addHeadsetBattery(double percentage, std::uint32_t state);
  // The same with the device's properties (a{sv}) given; takes a floating reference.
  bool addHeadsetBattery(GVariant* properties);
  // The battery gone, with DeviceRemoved.
  bool removeHeadsetBattery();

  // Every notification the server received, oldest first.
  std::vector<Notification> notifications();
  bool clearNotifications();

  // The tray program: started with this desktop's environment and waited for until its tray
  // item is registered. Its standard output and error go to hushwickLog().
  std::string startHushwick();
  // Sends `signal` and waits for the program's exit status (none when it had to be killed).
  std::optional<int> stopHushwick(int signal = SIGTERM);
  SpawnedProgram& hushwick() { return hushwick_; }
  [[nodiscard]] std::string hushwickLog() const;
  [[nodiscard]] std::string hushwickLogPath() const;
  // The lines of the log that carry `category` ("hushwick[<category>] …"), without the prefix.
  [[nodiscard]] std::vector<std::string> hushwickLogLines(const std::string& category = {}) const;

  TrayHost& tray() { return tray_; }
  // The real panel, with Tray::panel.
  Panel& panel() { return panel_; }
  // The labels of the visible menu rows, in order; separators as "---".
  std::vector<std::string> menuLabels();
  // The visible row labelled `label`.
  std::optional<TrayHost::MenuItem> menuRow(const std::string& label);
  // Waits, running the main context, until `done` holds for the menu's labels.
  bool waitForMenu(const std::function<bool(const std::vector<std::string>&)>& done,
                   std::chrono::milliseconds limit = kLimit);
  // Clicks the visible row labelled `label`.
  bool activateRow(const std::string& label);

  // Waits, running GLib's default main context, until `done()` holds.
  static bool waitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = kLimit);

  // The whole private folder of the session (logs, configuration, runtime files).
  [[nodiscard]] const std::string& dir() const { return session_.dir(); }
  [[nodiscard]] std::string autostartEntry() const;

 private:
  std::string startMock(SpawnedProgram& server, GDBusConnection* bus,
                        const std::vector<std::string>& argv, const char* name,
                        const std::string& log);
  linux_platform::GVariantPtr call(GDBusConnection* bus, const char* name, const char* path,
                                   const char* interface, const char* method, GVariant* parameters);

  std::string program_;
  std::string pages_;
  Tray trayKind_;
  // Constructed in this order: each points the environment at itself, the later ones winning.
  PulseServer pulse_;
  PrivateDesktopSession session_;
  PrivateBus systemBus_;
  std::string python_;
  SpawnedProgram notificationServer_;
  SpawnedProgram upower_;
  Panel panel_;
  TrayHost tray_;
  std::unique_ptr<MeetingPage> page_;
  SpawnedProgram call_;
  SpawnedProgram hushwick_;
  int hushwickRuns_ = 0;
};

}  // namespace hushwick::test_support
