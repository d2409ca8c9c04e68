// SPDX-License-Identifier: MIT
#include "user_browser.h"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hushwick_desktop.h"
#include "linux/atspi/x11_desktop_windows.h"
#include "linux/system/glib_glue.h"

namespace hushwick::test_support {

using linux_platform::adoptVariant;
using linux_platform::GObjectRef;
using linux_platform::GVariantPtr;

namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A profile as Chromium writes it, with the bookmarks on the bar and the bar shown.
void writeProfile(const std::string& profile, const std::vector<UserBrowser::Bookmark>& marks) {
  std::filesystem::create_directories(profile + "/Default");
  std::string children;
  int id = 4;
  for (const auto& mark : marks) {
    if (!children.empty()) children += ",";
    children += R"({"date_added":"13300000000000000","id":")" + std::to_string(id++) +
                R"(","name":)" + jsonString(mark.name) + R"(,"type":"url","url":)" +
                jsonString(mark.url) + "}";
  }
  std::ofstream(profile + "/Default/Bookmarks")
      << R"({"roots":{"bookmark_bar":{"children":[)" << children
      << R"(],"date_added":"13300000000000000","date_modified":"0","id":"1",)"
      << R"("name":"Bookmarks bar","type":"folder"},)"
      << R"("other":{"children":[],"date_added":"13300000000000000","date_modified":"0",)"
      << R"("id":"2","name":"Other bookmarks","type":"folder"},)"
      << R"("synced":{"children":[],"date_added":"13300000000000000","date_modified":"0",)"
      << R"("id":"3","name":"Mobile bookmarks","type":"folder"}},"version":1})";
  std::ofstream(profile + "/Default/Preferences")
      << R"({"bookmark_bar":{"show_on_all_tabs":true},"browser":{"has_seen_welcome_page":true}})";
}

// The session's accessibility bus, asked of its launcher.
GObjectRef<GDBusConnection> accessibilityBus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr) return {};
  const auto sessionRef = GObjectRef<GDBusConnection>::adopt(session);
  const auto reply = adoptVariant(g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return {};
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// A Firefox profile that starts straight on the given pages: no welcome, no default-browser
// question, no telemetry, nothing fetched from the network.
void writeFirefoxProfile(const std::string& profile, bool preventAccessibility) {
  std::filesystem::create_directories(profile);
  std::ofstream(profile + "/user.js")
      << "user_pref(\"accessibility.force_disabled\", " << (preventAccessibility ? 1 : 0) << ");\n"
      << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
      << "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
      << "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
      << "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
      << "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
      << "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
      << "user_pref(\"app.update.enabled\", false);\n"
      << "user_pref(\"browser.tabs.warnOnClose\", false);\n"
      << "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
      << "user_pref(\"network.captive-portal-service.enabled\", false);\n"
      << "user_pref(\"extensions.autoDisableScopes\", 15);\n";
}

}  // namespace

bool UserBrowser::start(const std::string& url, const Options& options,
                        const std::string& titleContains, std::chrono::milliseconds limit) {
  quit();
  profile_ = dir_ + "/user-browser-" + std::to_string(++runs_);
  engine_ = options.engine;
  const std::string& profile = profile_;
  std::filesystem::remove_all(profile);
  SpawnedProgram::Options spawn;
  spawn.outputPath = dir_ + "/user-browser.log";
  spawn.appendOutput = true;
  spawn.ownProcessGroup = true;
  if (options.engine == Engine::firefox) {
    writeFirefoxProfile(profile, options.preventAccessibility);
    std::vector<std::string> argv = {"firefox-esr", "--no-remote", "--new-instance",
                                     "--profile",   profile,       url};
    argv.insert(argv.end(), options.backgroundTabs.begin(), options.backgroundTabs.end());
    if (!process_.start(argv, spawn)) return false;
    return waitForWindow(titleContains, limit);
  }
  writeProfile(profile, options.bookmarks);
  std::vector<std::string> argv = {"chromium"};
  if (options.rendererAccessibility) argv.emplace_back("--force-renderer-accessibility");
  for (const char* flag :
       {"--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-gpu", "--password-store=basic"}) {
    argv.emplace_back(flag);
  }
  argv.push_back("--user-data-dir=" + profile);
  // Chromium refuses to run as root inside its sandbox.
  if (geteuid() == 0) argv.emplace_back("--no-sandbox");
  argv.push_back(url);
  argv.insert(argv.end(), options.backgroundTabs.begin(), options.backgroundTabs.end());
  if (!process_.start(argv, spawn)) return false;
  // On a machine busy with other suites Chromium now and then gives up on the display at once
  // ("Missing X server or $DISPLAY") although the display takes connections: a browser that ends
  // within its first moments is started once more, as a user would start it again.
  if (HushwickDesktop::waitUntil([&] { return !process_.running(); },
                                 std::chrono::milliseconds(500))) {
    if (!process_.start(argv, spawn)) return false;
  }
  return waitForWindow(titleContains, limit);
}

bool UserBrowser::waitForWindow(const std::string& titleContains, std::chrono::milliseconds limit) {
  return HushwickDesktop::waitUntil(
             [&] {
               if (!process_.running()) return true;
               for (const auto& title : windowTitles()) {
                 if (title.find(titleContains) != std::string::npos) return true;
               }
               return false;
             },
             limit) &&
         process_.running();
}

bool UserBrowser::openWindow(const std::string& url, const std::string& titleContains,
                             std::chrono::milliseconds limit) {
  if (!process_.running() || engine_ != Engine::chromium) return false;
  // The second start hands the URL to the running browser over its profile's lock and ends.
  std::vector<std::string> argv = {"chromium", "--user-data-dir=" + profile_};
  if (geteuid() == 0) argv.emplace_back("--no-sandbox");
  argv.emplace_back("--new-window");
  argv.push_back(url);
  const auto handOver = runCommand(argv);
  if (handOver.exitStatus != 0) return false;
  return waitForWindow(titleContains, limit);
}

void UserBrowser::quit() { process_.stop(SIGKILL); }

std::vector<std::string> UserBrowser::windowTitles() {
  std::vector<std::string> titles;
  linux_platform::X11DesktopWindows windows;
  for (const auto& window : windows.windows()) {
    if (window.processIdentifier == process_.pid() && !window.title.empty()) {
      titles.push_back(window.title);
    }
  }
  return titles;
}

bool UserBrowser::onAccessibilityBus() {
  const auto bus = accessibilityBus();
  if (!bus) return false;
  // The registry's list and the bus daemon's process identifiers: nothing is asked of the
  // browser itself.
  const auto reply = adoptVariant(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
      "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  bool found = false;
  while (!found && g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
    const auto pid = adoptVariant(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    guint32 value = 0;
    if (pid) g_variant_get(pid.get(), "(u)", &value);
    found = pid && static_cast<pid_t>(value) == process_.pid();
  }
  g_variant_iter_free(iter);
  return found;
}

bool UserBrowser::waitOnAccessibilityBus(std::chrono::milliseconds limit) {
  return HushwickDesktop::waitUntil([&] { return onAccessibilityBus(); }, limit);
}

std::string UserBrowser::log() const { return readFile(dir_ + "/user-browser.log"); }

}  // namespace hushwick::test_support
