// SPDX-License-Identifier: MIT
// The tray program: builds the Linux adapters, hands them to the application and runs the GLib
// main loop until "Quit Hushwick" or SIGINT/SIGTERM/SIGHUP.
#include <gio/gio.h>
#include <glib-unix.h>

#include <unistd.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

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
#include "linux/system/instance_name.h"
#include "linux/system/system_clock.h"
#include "linux/system/system_log_sink.h"
#include "linux/system/xdg_autostart_login_item.h"
#include "linux/system/xdg_runtime_session_marks.h"
#include "linux/tray/tray.h"
#include "platform/application_control.h"
#include "platform/logger.h"
#include "teams/live_teams_control.h"

namespace hushwick::linux_platform {
namespace {

constexpr const char* kSummary =
    "Keeps the microphone mute of a Microsoft Teams meeting in step with the mute button of a\n"
    "Jabra headset, from a tray icon. Runs until \"Quit Hushwick\" is chosen from its menu or it\n"
    "receives SIGINT, SIGTERM or SIGHUP. It needs a desktop session: a session bus, the\n"
    "accessibility bus (for Teams) and a PulseAudio or PipeWire sound server (for the headset).";

constexpr const char* kCheckDescription =
    "--check prints one line for each link with its verdict (ok, missing, problem) and the fix,\n"
    "and exits with status 0 when hushwick could work, 1 otherwise; it changes nothing.";

// How long a lost session bus waits for the signal that the session is ending, which may come
// just after the bus has gone.
constexpr guint kSessionEndGraceMilliseconds = 1000;

// How the main loop ends: a quit (the menu, a signal, the session ending) is status 0; the
// session bus lost outside the session's end is 1.
class MainLoopEnd {
 public:
  MainLoopEnd(GMainLoop* loop, Logger log) : loop_(loop), log_(std::move(log)) {}

  void quit() {
    grace_.reset();
    status_ = 0;
    quitAsked_ = true;
    g_main_loop_quit(loop_);
  }
  void busLost(const std::string& reason) {
    if (grace_) return;
    log_.error("The session bus went away (%{public}s): Hushwick cannot go on without it", reason);
    grace_ = GlibSource::timeout(
        kSessionEndGraceMilliseconds,
        [](gpointer self) -> gboolean {
          auto* end = static_cast<MainLoopEnd*>(self);
          end->status_ = 1;
          end->quitAsked_ = true;
          g_main_loop_quit(end->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  [[nodiscard]] int status() const { return status_; }
  // Asked before the loop runs (a signal during start-up): it is not run at all.
  [[nodiscard]] bool quitAsked() const { return quitAsked_; }

 private:
  GMainLoop* loop_;
  Logger log_;
  GlibSource grace_;
  int status_ = 0;
  bool quitAsked_ = false;
};

// Quitting ends the main loop; the program then returns from main with status 0.
class MainLoopApplication final : public ApplicationControl {
 public:
  explicit MainLoopApplication(MainLoopEnd& end) : end_(&end) {}
  void terminate() override { end_->quit(); }

 private:
  MainLoopEnd* end_;
};

gboolean onQuitSignal(gpointer end) {
  static_cast<MainLoopEnd*>(end)->quit();
  return G_SOURCE_CONTINUE;
}

void onBusClosed(GDBusConnection* /*bus*/, gboolean /*remotePeerVanished*/, GError* error,
                 gpointer end) {
  static_cast<MainLoopEnd*>(end)->busLost(
      error != nullptr && error->message != nullptr ? error->message : "the connection was closed");
}

std::string iconFolder() {
  return std::string(g_get_user_runtime_dir()) + "/hushwick-" + std::to_string(getuid()) + "/icons";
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
  const Logger log(*logSink, kBundleIdentifier, "app");
  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  MainLoopEnd end(loop.get(), log);
  // A hang-up (the terminal closed, the session ending) ends the program as a request to quit
  // does: everything is torn down and the bus names are given back. Also during start-up, which
  // then runs to its end before the program ends.
  const GlibSource sigint =
      GlibSource::attach(g_unix_signal_source_new(SIGINT), onQuitSignal, &end);
  const GlibSource sigterm =
      GlibSource::attach(g_unix_signal_source_new(SIGTERM), onQuitSignal, &end);
  const GlibSource sighup =
      GlibSource::attach(g_unix_signal_source_new(SIGHUP), onQuitSignal, &end);
  // Losing the bus is said and ends the loop, rather than GLib ending the process on the spot.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  // The session's one copy owns this name, before anything touches the headset or Teams: a
  // second copy would press Teams' button too, undoing every press the first one makes.
  InstanceName instance(bus.get());
  if (!instance.owned()) {
    const auto holder = InstanceName::askHolder(bus.get(), true);
    if (holder && holder->isHushwick) {
      log.info("Hushwick is already running");
      return 0;
    }
    if (holder) {
      const std::string said =
          std::string(InstanceName::kName) + " is held by " + holder->process + ", not by Hushwick";
      log.error("%{public}s", said);
      std::fprintf(stderr, "hushwick: %s\n", said.c_str());
      return 1;
    }
    // The holder left meanwhile, or the bus does not answer: the bus going wrong does not
    // keep the program from running.
    log.error("Cannot own %{public}s", std::string(InstanceName::kName));
  }
  const gulong closed = g_signal_connect(bus.get(), "closed", G_CALLBACK(&onBusClosed), &end);
  GlibMainQueue mainQueue;
  SystemClock clock;
  PulseAudioHardware audio(*logSink);
  // So that a headset plugged in before start-up is attached at once.
  audio.waitForFirstMirror();
  AtspiAccessibility accessibility(*logSink, bus.get());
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
  MainLoopApplication application(end);
  BlockingPause pause;
  X11DesktopWindows desktopWindows;
  auto sessionMarks = XdgRuntimeSessionMarks::fromEnvironment();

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
  services.sessionMarks = &sessionMarks;

  LiveTeamsControl teams(services, teamsThread);
  HushwickApp app(services, teams);
  Tray tray(app, bus.get(), iconFolder(), *logSink);
  instance.onActivate = [&app] { app.anotherCopyStarted(); };

  if (!end.quitAsked()) g_main_loop_run(loop.get());
  instance.onActivate = nullptr;
  g_signal_handler_disconnect(bus.get(), closed);
  return end.status();
}

}  // namespace
}  // namespace hushwick::linux_platform

int main(int argc, char** argv) {
  // The help, the status line's time of day and the check's texts follow the user's locale.
  std::setlocale(LC_ALL, "");
  gboolean check = FALSE;
  gboolean version = FALSE;
  const GOptionEntry entries[] = {
      {"check", 0, 0, G_OPTION_ARG_NONE, &check,
       "Look at every link from the headset to Teams' microphone button and exit", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
      {}};
  const hushwick::linux_platform::FreeablePtr<GOptionContext, g_option_context_free> options(
      g_option_context_new(nullptr));
  g_option_context_set_summary(options.get(), hushwick::linux_platform::kSummary);
  g_option_context_set_description(options.get(), hushwick::linux_platform::kCheckDescription);
  g_option_context_add_main_entries(options.get(), entries, nullptr);
  hushwick::linux_platform::GErrorSlot error;
  if (g_option_context_parse(options.get(), &argc, &argv, error.out()) == 0) {
    std::fprintf(stderr, "hushwick: %s\n", error.message().c_str());
    return 2;
  }
  if (argc > 1) {
    std::fprintf(stderr, "hushwick: unexpected argument '%s'\n", argv[1]);
    return 2;
  }
  if (version != 0) {
    std::printf("hushwick %s\n", HUSHWICK_VERSION);
    return 0;
  }
  if (check != 0) return hushwick::linux_platform::runCheck(stdout);
  return hushwick::linux_platform::run();
}
