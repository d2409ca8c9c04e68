// SPDX-License-Identifier: MIT
#include "linux/check/check_command.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/check_report.h"
#include "headset/battery_monitor.h"
#include "headset/jabra_monitor.h"
#include "linux/atspi/atspi_accessibility.h"
#include "linux/atspi/x11_desktop_windows.h"
#include "linux/audio/pulse_audio_hardware.h"
#include "linux/power/upower_power_report.h"
#include "linux/system/blocking_pause.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"
#include "linux/system/instance_name.h"
#include "linux/system/stderr_log_sink.h"
#include "linux/system/system_clock.h"
#include "platform/services.h"
#include "teams/teams_ui.h"

namespace hushwick::linux_platform {
namespace {

using CheckReport::Line;
using CheckReport::Verdict;

constexpr int kCallTimeoutMilliseconds = 700;
constexpr auto kSoundLimit = std::chrono::milliseconds(1200);
constexpr auto kBatteryLimit = std::chrono::milliseconds(1200);
constexpr guint kSwitchHeardMilliseconds = 1000;

// Lines are printed as they are found, each escaped as the log's lines are: what a service
// names (a device's description, a server's error) may hold line feeds or terminal controls,
// and must neither start a line of its own nor reach the terminal as a control.
class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out) {}

  void begin(std::string link) {
    const std::lock_guard lock(mutex_);
    current_ = std::move(link);
  }
  void print(const Line& line) {
    const std::lock_guard lock(mutex_);
    if (line.required && line.verdict != Verdict::ok) failed_ = true;
    write(line);
    current_.clear();
  }
  // From the watchdog: the link under way did not answer in time.
  [[noreturn]] void timeOut() {
    const std::lock_guard lock(mutex_);
    Line line{current_.empty() ? "Check" : current_, Verdict::problem, "no answer within the time"};
    line.fix = "A service of the session hangs; restart it, or log out and in again.";
    write(line);
    std::_Exit(1);
  }
  [[nodiscard]] bool failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  void write(const Line& line) {
    std::fprintf(out_, "%s\n", StderrLogSink::escaped(CheckReport::format(line)).c_str());
    std::fflush(out_);
  }

  std::FILE* out_;
  mutable std::mutex mutex_;
  std::string current_;
  bool failed_ = false;
};

// Ends the check with a line of its own when the links take longer than `limit` together. Its
// thread shares the printer it reports through, and is stopped and joined when the check ends in
// time, so it never outlives what it uses.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<Printer> printer, std::chrono::duration<double> limit)
      : printer_(std::move(printer)),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit)),
        thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_one();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (stop_.wait_until(lock, deadline_, [this] { return stopped_; })) return;
    printer_->timeOut();
  }

  std::shared_ptr<Printer> printer_;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::thread thread_;  // last: it starts at once and uses everything above
};

GVariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters, std::string* error = nullptr) {
  auto arguments = adoptVariant(parameters);
  GErrorSlot failure;
  auto reply = adoptVariant(g_dbus_connection_call_sync(
      bus, name, path, interface, method, arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMilliseconds, nullptr, failure.out()));
  if (!reply && error != nullptr) *error = failure.message();
  return reply;
}

bool hasOwner(GDBusConnection* bus, const char* name) {
  const auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has != FALSE;
}

GObjectRef<GDBusConnection> sessionBus(Line& line) {
  line.link = "Session bus";
  GErrorSlot error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  const GCharPtr owned(address);
  if (address == nullptr) {
    line.verdict = Verdict::missing;
    line.detail = error.message();
    line.fix = "Run hushwick --check in a terminal of your desktop session.";
    return {};
  }
  auto bus = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) {
    line.verdict = Verdict::problem;
    line.detail = error.message();
    line.fix = "Log out and in again: the session bus does not take connections.";
    return {};
  }
  line.detail = address;
  return bus;
}

// Who holds the program's bus name: nobody, a running hushwick (asked at its unique name, so
// that only the holder answers), or another program, which keeps hushwick from starting.
Line instanceLine(GDBusConnection* bus) {
  Line line{"Hushwick instance"};
  if (bus == nullptr) {
    line.verdict = Verdict::missing;
    line.detail = "no session bus";
    line.fix = "Run hushwick --check in a terminal of your desktop session.";
    return line;
  }
  const auto holder = InstanceName::askHolder(bus, false, kCallTimeoutMilliseconds);
  if (!holder) {
    line.detail = "not running";
  } else if (holder->isHushwick) {
    line.detail = "running, " + holder->process;
  } else {
    line.verdict = Verdict::problem;
    line.detail =
        std::string(InstanceName::kName) + " is held by " + holder->process + ", not by Hushwick";
    line.fix = "End that program: hushwick cannot start while it holds the name.";
  }
  return line;
}

Line trayHost(GDBusConnection* bus) {
  Line line{"Tray host"};
  if (bus != nullptr && hasOwner(bus, "org.kde.StatusNotifierWatcher")) {
    line.detail = "a StatusNotifierWatcher";
    return line;
  }
  if (const char* name = std::getenv("DISPLAY"); name != nullptr && *name != '\0') {
    if (Display* display = XOpenDisplay(name)) {
      const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
      const Atom atom = XInternAtom(display, selection.c_str(), False);
      const bool owned = XGetSelectionOwner(display, atom) != None;
      XCloseDisplay(display);
      if (owned) {
        line.detail = "an XEmbed system tray (" + selection + ")";
        return line;
      }
    }
  }
  line.verdict = Verdict::missing;
  line.detail = "neither a StatusNotifierWatcher nor an XEmbed system tray";
  line.fix =
      "Add a system tray to your panel (GNOME: the AppIndicator extension; Xfce, LXQt, KDE: the "
      "panel's tray).";
  return line;
}

Line notificationServer(GDBusConnection* bus) {
  Line line{"Notification server"};
  line.required = false;
  std::string error;
  const auto reply =
      bus == nullptr
          ? GVariantPtr{}
          : call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications", "GetServerInformation", nullptr, &error);
  if (!reply) {
    line.verdict = Verdict::missing;
    line.detail = error.empty() ? "no session bus" : error;
    line.fix = "Start a notification daemon (dunst, xfce4-notifyd, your desktop's own).";
    return line;
  }
  const gchar* name = nullptr;
  const gchar* vendor = nullptr;
  const gchar* version = nullptr;
  // The fourth field is the version of the notification protocol the server speaks; only the
  // server's own name and version tell the user which daemon answered.
  const gchar* protocolVersion = nullptr;
  g_variant_get(reply.get(), "(&s&s&s&s)", &name, &vendor, &version, &protocolVersion);
  line.detail = std::string(name) + " " + version;
  return line;
}

// The check prints its own verdict for each link; the adapters' lines about what is missing
// would only repeat it, out of turn.
class QuietLogSink final : public LogSink {
 public:
  void write(LogLevel /*level*/, std::string_view /*subsystem*/, std::string_view /*category*/,
             std::string_view /*message*/) override {}
};

// The sound server and the headset's input, found as the program finds them: through the same
// adapter and the headset monitor's own search.
std::vector<Line> soundLines() {
  QuietLogSink quiet;
  GlibMainQueue mainQueue;
  SystemClock clock;
  PulseAudioHardware audio(quiet);
  audio.waitForFirstMirror(kSoundLimit);
  Line server{"Sound server"};
  Line input{"Jabra input"};
  if (!audio.isMirrorComplete() || !audio.serverName()) {
    server.verdict = Verdict::missing;
    server.detail = audio.connectionFailure();
    server.fix =
        "Start PulseAudio or PipeWire's pulse server (systemctl --user start "
        "pipewire-pulse or pulseaudio).";
    input.verdict = Verdict::missing;
    input.detail = "no sound server to ask";
    input.fix = server.fix;
    return {server, input};
  }
  server.detail = *audio.serverName();

  Services services;
  services.mainQueue = &mainQueue;
  services.clock = &clock;
  services.logSink = &quiet;
  services.audio = &audio;
  const JabraMonitor headset(services);
  if (!headset.deviceID()) {
    input.verdict = Verdict::missing;
    input.detail = "no input device named " + std::string(JabraMonitor::kNameMatch);
    input.fix =
        "Plug in the headset (or its USB dongle) and check that it shows in the sound "
        "settings as an input.";
    return {server, input};
  }
  const AudioObjectID id = *headset.deviceID();
  float level = 0.0F;
  audio.getFloat32(id, kInputVolumeAddress, level);
  std::uint32_t muteFlag = 0;
  audio.getUInt32(id, kInputMuteAddress, muteFlag);
  const char* use = headset.isInCall() ? "in use" : "not in use";
  input.detail = "\"" + headset.deviceName().value_or("") + "\" (" +
                 audio.serverNameOf(id).value_or("") + "), volume " +
                 std::to_string(std::lround(100.0 * static_cast<double>(level))) + "%, mute flag " +
                 (muteFlag != 0 ? "on" : "off") + ", " + use;
  return {server, input};
}

std::optional<bool> accessibilitySwitch(GDBusConnection* bus, Line& line) {
  line.link = "Accessibility switch";
  std::string error;
  const auto reply =
      bus == nullptr ? GVariantPtr{}
                     : call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                            "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), &error);
  if (!reply) {
    line.verdict = Verdict::missing;
    line.detail = "the accessibility bus launcher does not answer";
    line.fix = "Install at-spi2-core (it provides the accessibility bus) and log in again.";
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const auto value = adoptVariant(boxed);
  const bool on = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(value.get()) != 0;
  if (!on) {
    line.verdict = Verdict::problem;
    line.detail = "off (org.a11y.Status IsEnabled is false)";
    line.fix =
        "Choose \"Grant Accessibility…\" in Hushwick's menu (or run gsettings set "
        "org.gnome.desktop.interface toolkit-accessibility true); Teams in Chromium, Chrome, "
        "Edge or teams-for-linux must then be restarted, in Firefox it need not.";
    return false;
  }
  line.detail = "on";
  return true;
}

std::vector<Line> teamsLines(bool accessibilityOn) {
  SystemClock clock;
  BlockingPause pause;
  X11DesktopWindows windows;
  StderrLogSink sink;
  QuietLogSink quiet;
  AtspiAccessibility accessibility(quiet);
  // The adapter hears the accessibility switch from the bus launcher's answer, which the main
  // context delivers; the check read the switch itself a moment ago, so this wait is short.
  bool waitedEnough = false;
  const GlibSource limit = GlibSource::timeout(
      kSwitchHeardMilliseconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &waitedEnough);
  while (accessibility.isProcessTrusted() != accessibilityOn && !waitedEnough) {
    g_main_context_iteration(nullptr, TRUE);
  }
  TeamsUI::Context context(accessibility, accessibility, sink, &clock);
  context.pause = &pause;
  context.desktopWindows = &windows;
  TeamsUI::Inspection inspection;
  if (accessibilityOn) {
    inspection = TeamsUI::inspect(context);
  } else {
    // Which applications are on the accessibility bus can still be asked; their trees are not
    // read while the switch is off.
    inspection.teams = TeamsUI::findTeams(context);
    if (!inspection.teams) {
      inspection.hidden =
          TeamsUI::hiddenTeamsWindow(windows.windows(), accessibility.runningApplications());
    }
  }
  return CheckReport::teamsLines(inspection, accessibilityOn);
}

Line batteryLine() {
  Line line{"Battery source"};
  line.required = false;
  QuietLogSink quiet;
  bool answered = false;
  std::optional<PowerReport> report;
  {
    // Follows UPower on this thread's main context, which the report runs while it waits.
    UPowerPowerReport source(quiet);
    report = source.report(kBatteryLimit, &answered);
  }
  std::optional<BatteryMonitor::Reading> reading;
  if (report) {
    if (const auto* sources = std::get_if<PowerSourceList>(&*report)) {
      reading = BatteryMonitor::readingOf(*sources, JabraMonitor::kNameMatch);
    } else {
      reading =
          BatteryMonitor::parseReport(std::get<PowerReportText>(*report), JabraMonitor::kNameMatch);
    }
  }
  line.verdict = Verdict::missing;
  line.fix =
      "None is needed: the battery is shown only for a headset that UPower reports "
      "(Bluetooth, or upower -d lists it).";
  if (!answered) {
    line.detail = "UPower did not answer in time";
    return line;
  }
  if (!report) {
    line.detail = "UPower does not answer";
    return line;
  }
  if (!reading) {
    line.detail = "no UPower device for the headset";
    return line;
  }
  line.verdict = Verdict::ok;
  line.detail =
      "UPower, " + std::to_string(reading->level) + "%" + (reading->charging ? ", charging" : "");
  return line;
}

}  // namespace

int runCheck(std::FILE* out) {
  const auto shared = std::make_shared<Printer>(out);
  Printer& printer = *shared;
  const Watchdog watchdog(shared, std::chrono::duration<double>(kCheckLimitSeconds));

  Line session;
  printer.begin("Session bus");
  const auto bus = sessionBus(session);
  printer.print(session);

  printer.begin("Hushwick instance");
  printer.print(instanceLine(bus.get()));

  printer.begin("Tray host");
  printer.print(trayHost(bus.get()));

  printer.begin("Notification server");
  printer.print(notificationServer(bus.get()));

  printer.begin("Sound server");
  for (const auto& line : soundLines()) printer.print(line);

  Line accessibility;
  printer.begin("Accessibility switch");
  const auto on = accessibilitySwitch(bus.get(), accessibility);
  printer.print(accessibility);

  printer.begin("Teams");
  for (const auto& line : teamsLines(on == true)) printer.print(line);

  printer.begin("Battery source");
  printer.print(batteryLine());

  return printer.failed() ? 1 : 0;
}

}  // namespace hushwick::linux_platform
