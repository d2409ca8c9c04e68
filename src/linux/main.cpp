// The tray program: builds the Linux adapters, hands them to the application and runs the GLib
// main loop until "Quit Hushwick" or SIGINT/SIGTERM/SIGHUP.
#include <gio/gio.h>
#include <glib-unix.h>

#include <unistd.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/hushwick_app.h"
#include "linux/atspi/atspi_accessibility.h"
#include "linux/atspi/x11_desktop_windows.h"
#include "linux/audio/pulse_audio_hardware.h"
#include "linux/check/check_command.h"
#include "linux/notify/dbus_notification_center.h"
#include "linux/power/upower_power_report.h"
#include "linux/system/blocking_pause.h"
#include "linux/system/glib_background_executor.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"
#include "linux/system/glib_worker_thread.h"
#include "linux/system/system_clock.h"
#include "linux/system/system_log_sink.h"
#include "linux/system/xdg_autostart_login_item.h"
#include "linux/tray/tray.h"
#include "platform/application_control.h"
#include "platform/logger.h"
#include "teams/live_teams_control.h"

namespace hushwick::linux_platform {
namespace {

constexpr const char* kUsage =
    "Usage: hushwick [--help] [--version] [--check]\n"
    "\n"
    "Keeps the microphone mute of a Microsoft Teams meeting in step with the mute button of a\n"
    "Jabra headset, from a tray icon. Runs until \"Quit Hushwick\" is chosen from its menu or it\n"
    "receives SIGINT, SIGTERM or SIGHUP. It needs a desktop session: a session bus, the\n"
    "accessibility bus (for Teams) and a PulseAudio or PipeWire sound server (for the headset).\n"
    "\n"
    "  --check    look at every link from the headset to Teams' microphone button, print one\n"
    "             line for each with its verdict (ok, missing, problem) and the fix, and exit\n"
    "             with status 0 when hushwick could work, 1 otherwise; changes nothing\n";

// Quitting ends the main loop; the program then returns from main with status 0.
class MainLoopApplication final : public ApplicationControl {
 public:
  explicit MainLoopApplication(GMainLoop* loop) : loop_(loop) {}
  void terminate() override { g_main_loop_quit(loop_); }

 private:
  GMainLoop* loop_;
};

gboolean onQuitSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

std::string iconFolder() {
  return std::string(g_get_user_runtime_dir()) + "/hushwick-" + std::to_string(getuid()) + "/icons";
}

// The session's one copy owns this name: a second copy would press Teams' button too, undoing
// every press the first one makes.
constexpr const char* kInstanceName = "io.hushwick.Hushwick";

// RequestName without queueing: true when this copy is the session's only one. A bus that
// cannot answer does not keep the program from running.
bool ownInstanceName(GDBusConnection* bus, const Logger& log) {
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GErrorSlot error;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kInstanceName, kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) {
    log.error("Cannot own %{public}s: %{public}s", std::string(kInstanceName), error.message());
    return true;
  }
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  return result == kPrimaryOwner;
}

void releaseInstanceName(GDBusConnection* bus) {
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", kInstanceName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
}

int run() {
  GErrorSlot error;
  auto bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    std::fprintf(stderr, "hushwick: no session bus to show the tray icon on (%s)\n",
                 error.message().c_str());
    return 1;
  }
  auto logSink = makeSystemLogSink();
  // Before anything touches the headset or Teams.
  if (!ownInstanceName(bus.get(), Logger(*logSink, kBundleIdentifier, "app"))) {
    Logger(*logSink, kBundleIdentifier, "app").info("Hushwick is already running");
    return 0;
  }

  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  GlibMainQueue mainQueue;
  SystemClock clock;
  PulseAudioHardware audio(*logSink);
  // So that a headset plugged in before start-up is attached at once.
  audio.waitForFirstMirror();
  AtspiAccessibility accessibility(*logSink);
  // Every call into Teams runs here, never on the main thread; made after the adapter it uses
  // and gone (joined) before it.
  GlibWorkerThread teamsThread("hushwick-teams");
  // The battery comes from UPower alone: the text report's tool belongs to other systems.
  UPowerPowerReport powerReport(*logSink);
  // After the report source: destroying the executor waits for readings still under way, which
  // use the source.
  GlibBackgroundExecutor background;
  DbusNotificationCenter notifications(*logSink);
  XdgAutostartLoginItem loginItem;
  MainLoopApplication application(loop.get());
  BlockingPause pause;
  X11DesktopWindows desktopWindows;

  Services services;
  services.mainQueue = &mainQueue;
  services.clock = &clock;
  services.logSink = logSink.get();
  services.audio = &audio;
  services.accessibility = &accessibility;
  services.runningApplications = &accessibility;
  services.background = &background;
  services.powerReport = &powerReport;
  services.notifications = &notifications;
  services.loginItem = &loginItem;
  services.application = &application;
  services.pause = &pause;
  services.desktopWindows = &desktopWindows;

  LiveTeamsControl teams(services, teamsThread);
  HushwickApp app(services, teams);
  Tray tray(app, bus.get(), iconFolder(), *logSink);

  // A hang-up (the terminal closed, the session ending) ends the program as a request to quit
  // does: everything is torn down and the bus names are given back.
  const guint sigint = g_unix_signal_add(SIGINT, onQuitSignal, loop.get());
  const guint sigterm = g_unix_signal_add(SIGTERM, onQuitSignal, loop.get());
  const guint sighup = g_unix_signal_add(SIGHUP, onQuitSignal, loop.get());
  g_main_loop_run(loop.get());
  g_source_remove(sigint);
  g_source_remove(sigterm);
  g_source_remove(sighup);
  releaseInstanceName(bus.get());
  return 0;
}

}  // namespace
}  // namespace hushwick::linux_platform

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(hushwick::linux_platform::kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--check") == 0) {
      std::setlocale(LC_ALL, "");
      return hushwick::linux_platform::runCheck(stdout);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("hushwick %s\n", HUSHWICK_VERSION);
      return 0;
    }
    std::fprintf(stderr, "hushwick: unknown option '%s'\n%s", argv[i],
                 hushwick::linux_platform::kUsage);
    return 2;
  }
  // The status line's time of day follows the user's locale.
  std::setlocale(LC_ALL, "");
  return hushwick::linux_platform::run();
}
