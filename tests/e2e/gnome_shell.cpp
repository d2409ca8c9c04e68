// SPDX-License-Identifier: MIT
#include "gnome_shell.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "hushwick_desktop.h"
#include "linux/atspi/atspi_glue.h"
#include "linux/system/glib_glue.h"
#include "panel_screen.h"

namespace hushwick::test_support {

using linux_platform::AtspiAccessibleRef;
using linux_platform::GCharPtr;
using linux_platform::GErrorSlot;
using linux_platform::GObjectRef;
using linux_platform::GVariantPtr;

namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kExtensionFolder =
    "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com";
// The shell's own notification service, a gjs program it starts through the bus.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
// The shell's tree holds the top bar, the overview, the calendar and every menu.
constexpr int kWalkBudget = 20000;

// The user's settings as the shell reads them at start: the tray extension on, no animations
// (a menu is drawn at once, in its final place).
constexpr const char* kSettings =
    "[org/gnome/shell]\n"
    "disable-user-extensions=false\n"
    "enabled-extensions=['ubuntu-appindicators@ubuntu.com']\n"
    "welcome-dialog-last-shown-version='999'\n"
    "\n"
    "[org/gnome/desktop/interface]\n"
    "enable-animations=false\n";

GObjectRef<GDBusConnection> sessionBus() {
  return GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

GVariantPtr callShell(const char* interface, const char* method, GVariant* parameters,
                      const GVariantType* replyType) {
  const auto bus = sessionBus();
  if (!bus) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return {};
  }
  return GVariantPtr(g_dbus_connection_call_sync(bus.get(), kShellName, kShellPath, interface,
                                                 method, parameters, replyType,
                                                 G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
}

// Whether the shell shows its overview; none when it does not answer.
std::optional<bool> overviewActive() {
  const auto reply =
      callShell("org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", kShellName, "OverviewActive"), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariantPtr value;
  g_variant_get(reply.get(), "(v)", &value);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

// Services the bus starts (the shell's notification service among them) get the display too:
// the bus was started before the X server.
bool handDisplayToTheBus() {
  const char* display = std::getenv("DISPLAY");
  const auto bus = sessionBus();
  if (display == nullptr || !bus) return false;
  GVariantBuilder environment;
  g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&environment, "{ss}", "DISPLAY", display);
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(@a{ss})", g_variant_builder_end(&environment)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  return reply != nullptr;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The shell's application on the accessibility bus: by its process, or by its name should the
// registry not know the process. `seen` collects what else is there, for a failure to show.
AtspiAccessibleRef shellApplication(pid_t shell, std::vector<std::string>& seen) {
  const auto desktop = AtspiAccessibleRef::adopt(atspi_get_desktop(0));
  if (!desktop) return {};
  GErrorSlot error;
  const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
  if (count < 0) seen.push_back("(no applications: " + error.message() + ")");
  for (int i = 0; i < count; ++i) {
    GErrorSlot childError;
    auto app = AtspiAccessibleRef::adopt(
        atspi_accessible_get_child_at_index(desktop.get(), i, childError.out()));
    if (!app) continue;
    GErrorSlot pidError;
    const auto pid = atspi_accessible_get_process_id(app.get(), pidError.out());
    GErrorSlot nameError;
    const GCharPtr name(atspi_accessible_get_name(app.get(), nameError.out()));
    const std::string text = name ? name.get() : "";
    if ((!pidError && static_cast<pid_t>(pid) == shell) || text == "gnome-shell") return app;
    seen.push_back("(application " + text + ", process " + std::to_string(pid) + ")");
  }
  return {};
}

bool showing(AtspiAccessible* element) {
  const auto states = GObjectRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(element));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) != FALSE;
}

void collectShownTexts(AtspiAccessible* element, int depth, int& budget,
                       std::vector<std::string>& out) {
  if (--budget < 0) return;
  // Whatever is not on the screen (the calendar's message list, closed menus) holds nothing
  // shown below it either.
  if (depth > 1 && !showing(element)) return;
  GErrorSlot error;
  if (atspi_accessible_get_role(element, error.out()) == ATSPI_ROLE_LABEL) {
    GErrorSlot nameError;
    const GCharPtr name(atspi_accessible_get_name(element, nameError.out()));
    if (name && name.get()[0] != '\0') out.emplace_back(name.get());
  }
  GErrorSlot countError;
  const int count = atspi_accessible_get_child_count(element, countError.out());
  for (int i = 0; i < count && budget >= 0; ++i) {
    GErrorSlot childError;
    const auto child = AtspiAccessibleRef::adopt(
        atspi_accessible_get_child_at_index(element, i, childError.out()));
    if (child) collectShownTexts(child.get(), depth + 1, budget, out);
  }
}

}  // namespace

std::string GnomeShell::missingProgram() {
  for (const char* program : {"gnome-shell", "gjs", "xdotool"}) {
    if (!haveProgram(program)) return program;
  }
  if (!std::filesystem::exists(std::string(kExtensionFolder) + "/metadata.json")) {
    return "gnome-shell-extension-appindicator";
  }
  return {};
}

std::string GnomeShell::start(const std::string& dir) {
  stop();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config == nullptr) return "XDG_CONFIG_HOME is not set";
  if (!writeFile(std::string(config) + "/glib-2.0/settings/keyfile", kSettings)) {
    return "cannot write the shell's settings";
  }
  // Without a display manager the shell warns once per user that it cannot lock the screen, in
  // a banner that stays until clicked and holds back every notification after it; it shows it
  // when this mark is missing, some seconds after start.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr || !writeFile(std::string(data) + "/gnome-shell/lock-warning-shown", "")) {
    return "cannot mark the shell's lock-screen warning as shown";
  }
  if (!handDisplayToTheBus()) return "the session bus took no DISPLAY";
  logPath_ = dir + "/gnome-shell.log";
  // The rest of the session keeps its settings in memory; the shell reads the user's.
  const char* inheritedBackend = std::getenv("GSETTINGS_BACKEND");
  const std::string inherited = inheritedBackend != nullptr ? inheritedBackend : "";
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  SpawnedProgram::Options options;
  options.outputPath = logPath_;
  options.ownProcessGroup = true;
  const bool started = shell_.start({"gnome-shell", "--x11", "--replace", "--sm-disable"}, options);
  if (inherited.empty()) {
    unsetenv("GSETTINGS_BACKEND");
  } else {
    setenv("GSETTINGS_BACKEND", inherited.c_str(), 1);
  }
  if (!started) return "gnome-shell could not be started";

  const auto up = [this] {
    return !shell_.running() ||
           (sessionNameHasOwner(kShellName) && sessionNameHasOwner(kWatcherName) &&
            sessionNameHasOwner(kNotificationsName));
  };
  if (!HushwickDesktop::waitUntil(up, std::chrono::seconds(60)) || !shell_.running()) {
    return "gnome-shell did not come up with its tray and notifications:\n" + log();
  }
  // It starts in the overview; Escape leaves it for the desktop and its black top bar.
  const bool left = HushwickDesktop::waitUntil(
      [] {
        if (overviewActive() == false) return true;
        runCommand({"xdotool", "key", "Escape"});
        return false;
      },
      std::chrono::seconds(30));
  if (!left) return "gnome-shell stayed in its overview:\n" + log();
  // Run by root, the shell warns against it in a banner once it has started, over the top bar's
  // right half where the menu hangs: waited for, and clicked away, as is the lock-screen
  // warning should it show all the same.
  const auto banner = [this] {
    const auto texts = shownTexts();
    return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
      return text == "Logged in as a privileged user" || text == "Screen Lock disabled";
    });
  };
  if (geteuid() == 0) HushwickDesktop::waitUntil(banner, std::chrono::seconds(15));
  const bool quiet = HushwickDesktop::waitUntil(
      [&] {
        if (!banner()) return true;
        runCommand({"xdotool", "mousemove", "640", "60", "click", "1", "mousemove", "640", "500"});
        return false;
      },
      std::chrono::seconds(30));
  if (!quiet) return "gnome-shell's banner stayed:\n" + log();
  // The top bar fills in over a few seconds (the sound indicator once it has found the sound
  // server): settled once nothing on it changed for a while.
  if (!barSettled()) return "gnome-shell's top bar never settled:\n" + log();
  return {};
}

bool GnomeShell::barSettled() {
  constexpr auto kSteady = std::chrono::seconds(2);
  std::optional<Screen> last;
  auto since = std::chrono::steady_clock::now();
  return HushwickDesktop::waitUntil(
      [&] {
        auto now = Screen::take();
        if (!now) return false;
        const Screen::Box bar{0, 0, now->width(), kBarHeight};
        // The clock's minute is the one change that never settles.
        const Screen::Box clock{now->width() / 2 - 120, 0, now->width() / 2 + 120, kBarHeight};
        const bool same =
            last && now->changedPixels(*last, bar, 8) == now->changedPixels(*last, clock, 8);
        if (!same) since = std::chrono::steady_clock::now();
        last = std::move(now);
        return std::chrono::steady_clock::now() - since >= kSteady;
      },
      std::chrono::seconds(40));
}

void GnomeShell::stop() { shell_.stop(SIGTERM); }

bool GnomeShell::setTrayEnabled(bool enabled) {
  const auto reply =
      callShell("org.gnome.Shell.Extensions", enabled ? "EnableExtension" : "DisableExtension",
                g_variant_new("(s)", kTrayExtension), G_VARIANT_TYPE("(b)"));
  if (!reply) return false;
  return HushwickDesktop::waitUntil(
      [enabled] { return sessionNameHasOwner(kWatcherName) == enabled; }, std::chrono::seconds(20));
}

std::string GnomeShell::log() const { return logPath_.empty() ? "" : readFile(logPath_); }

std::string GnomeShell::logSince(std::size_t from) const {
  const std::string all = log();
  return from < all.size() ? all.substr(from) : "";
}

std::vector<std::string> GnomeShell::shownTexts() {
  std::vector<std::string> texts;
  const auto app = shellApplication(shell_.pid(), texts);
  if (!app) return texts;
  texts.clear();
  int budget = kWalkBudget;
  collectShownTexts(app.get(), 0, budget, texts);
  return texts;
}

}  // namespace hushwick::test_support
