// SPDX-License-Identifier: MIT
#include "private_session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace hushwick::test_support {
namespace {

bool acceptsConnections(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  socketPath.copy(address.sun_path, socketPath.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

}  // namespace

PrivateDesktopSession::PrivateDesktopSession(Display display) : displayKind_(display) {
  gchar* dir = g_dir_make_tmp("hushwick-desktop-XXXXXX", nullptr);
  dir_ = dir != nullptr ? dir : "";
  g_free(dir);
  if (dir_.empty()) return;
  for (const char* sub : {"run", "home", "config", "cache", "data"}) {
    std::filesystem::create_directories(dir_ + "/" + sub);
  }
  chmod((dir_ + "/run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  setenv("HOME", (dir_ + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress().c_str(), 1);
  // A system bus that does not exist: nothing here may reach the machine's.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-system-bus").c_str(), 1);
  // The launcher keeps the accessibility switch in settings; keep them in its memory.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Both would lead AT-SPI clients past the launcher to some other accessibility bus.
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("NO_AT_BRIDGE");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
}

PrivateDesktopSession::~PrivateDesktopSession() {
  // The browser first: it talks to all the others.
  chromium_.stop(SIGKILL);
  launcher_.stop(SIGTERM);
  display_.stop(SIGTERM);
  bus_.stop();
  sessionConnection_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string PrivateDesktopSession::missingProgram(Display display) {
  for (const char* program : {"dbus-daemon", kBusLauncher, "chromium"}) {
    if (!haveProgram(program)) return program;
  }
  const std::vector<std::string> server = display == Display::x11
                                              ? std::vector<std::string>{"Xvfb"}
                                              : std::vector<std::string>{"sway", "setpriv"};
  for (const auto& program : server) {
    if (!haveProgram(program)) return program;
  }
  return {};
}

std::string PrivateDesktopSession::start(std::chrono::milliseconds limit) {
  if (dir_.empty()) return "no temporary folder";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };

  if (auto failure = bus_.start(left()); !failure.empty()) {
    return "the session bus did not start: " + failure;
  }
  // GLib's shared session connection ends the whole process when its bus goes away, as this
  // one does at the end; held here with that switched off, it stays the one GLib hands out.
  sessionConnection_ = linux_platform::GObjectRef<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!sessionConnection_) return "the session bus does not answer";
  g_dbus_connection_set_exit_on_close(sessionConnection_.get(), FALSE);

  if (displayKind_ == Display::wayland) {
    if (auto failure = startCompositor(left()); !failure.empty()) return failure;
  } else if (auto failure = startX11(left()); !failure.empty()) {
    return failure;
  }
  return startAccessibility(left());
}

std::string PrivateDesktopSession::startX11(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // The X server says on descriptor 3 which display it chose (the first free one), once it is
  // ready.
  const std::string display =
      startAnnouncing(display_,
                      {"Xvfb", "-displayfd", "3", "-screen", "0",
                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                       "-nolisten", "tcp"},
                      dir_ + "/xvfb.log", left());
  if (display.empty()) return "Xvfb did not start:\n" + readFile(dir_ + "/xvfb.log");
  setenv("DISPLAY", (":" + display).c_str(), 1);
  // Xvfb names its display before it takes connections. A launcher that finds no display
  // starts a bus of its own that the X property never names, and leaves accessibility off.
  while (!acceptsConnections("/tmp/.X11-unix/X" + display)) {
    if (!display_.running() || left().count() <= 0) {
      return "Xvfb takes no connections:\n" + readFile(dir_ + "/xvfb.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

std::string PrivateDesktopSession::startCompositor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The compositor's user must reach its own folder (and nothing else of the session's): the
  // session folder is passed through, the runtime folder is its own.
  const std::string runtime = dir_ + "/wayland";
  std::filesystem::create_directories(runtime);
  const std::string config = runtime + "/sway.conf";
  {
    std::ofstream out(config);
    // One output of the X server's size; no Xwayland, so that no X display exists at all; no
    // bar of sway's own (waybar is the panel); windows without borders, as the screenshots
    // judge what is drawn.
    out << "output HEADLESS-1 resolution " << kScreenWidth << "x" << kScreenHeight
        << " position 0 0 bg #3a6ea5 solid_color\n"
        << "xwayland disable\n"
        << "default_border none\n"
        << "focus_follows_mouse no\n";
    if (!out) return "cannot write sway's configuration";
  }
  if (chmod(dir_.c_str(), 0711) != 0 ||
      chown(runtime.c_str(), kCompositorUser, kCompositorUser) != 0 ||
      chown(config.c_str(), kCompositorUser, kCompositorUser) != 0 ||
      chmod(runtime.c_str(), 0700) != 0) {
    return "cannot hand sway its folder";
  }
  const std::string user = std::to_string(kCompositorUser);
  // The compositor gets an environment of its own: only what it needs, never the session's
  // buses (it is another user) or a display.
  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "PATH=/usr/bin:/bin",
                                   "HOME=" + runtime,
                                   "XDG_RUNTIME_DIR=" + runtime,
                                   "WLR_BACKENDS=headless",
                                   "WLR_LIBINPUT_NO_DEVICES=1",
                                   "WLR_RENDERER=pixman",
                                   "setpriv",
                                   "--reuid=" + user,
                                   "--regid=" + user,
                                   "--clear-groups",
                                   "sway",
                                   "--config",
                                   config};
  SpawnedProgram::Options options;
  options.outputPath = dir_ + "/sway.log";
  options.ownProcessGroup = true;
  if (!display_.start(argv, options)) return "sway could not be started";
  // sway takes the first free name in its own runtime folder: wayland-1 there.
  const std::string socket = runtime + "/wayland-1";
  while (!acceptsConnections(socket)) {
    if (!display_.running() || std::chrono::steady_clock::now() >= deadline) {
      return "sway takes no connections:\n" + readFile(dir_ + "/sway.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An absolute path: the session's own clients keep their own XDG_RUNTIME_DIR.
  setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  return {};
}

std::string PrivateDesktopSession::startAccessibility(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  SpawnedProgram::Options launcherOptions;
  launcherOptions.outputPath = dir_ + "/launcher.log";
  launcherOptions.ownProcessGroup = true;
  if (!launcher_.start({kBusLauncher, "--launch-immediately", "--a11y=1"}, launcherOptions)) {
    return "the accessibility bus launcher could not be started";
  }
  // The launcher owns its name once the accessibility bus is up.
  while (!accessibilityBusAddress().has_value()) {
    if (!launcher_.running()) return "the launcher ended:\n" + readFile(dir_ + "/launcher.log");
    if (left().count() <= 0) {
      return "the accessibility bus did not come up:\n" + readFile(dir_ + "/launcher.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Set explicitly, whatever the launcher made of --a11y=1: applications (Chromium among them)
  // expose nothing while it is off.
  if (!setAccessibilityEnabled(true) || accessibilityEnabled() != true) {
    return "accessibility could not be switched on:\n" + readFile(dir_ + "/launcher.log");
  }
  return {};
}

bool PrivateDesktopSession::startChromium(const std::string& url,
                                          const std::vector<std::string>& extra) {
  std::filesystem::remove_all(dir_ + "/chromium");
  std::vector<std::string> argv = {"chromium",
                                   "--force-renderer-accessibility",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-gpu",
                                   "--password-store=basic",
                                   "--user-data-dir=" + dir_ + "/chromium"};
  // Chromium refuses to run as root inside its sandbox. Without it, it lays a warning bar across
  // the top of every page; as a browser under test it leaves the bar out and the page as it is.
  if (geteuid() == 0) argv.insert(argv.end(), {"--no-sandbox", "--test-type"});
  // Natively on Wayland: there is no X display to fall back to.
  if (displayKind_ == Display::wayland) argv.emplace_back("--ozone-platform=wayland");
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  SpawnedProgram::Options options;
  options.outputPath = dir_ + "/chromium.log";
  options.ownProcessGroup = true;
  if (!chromium_.start(argv, options)) return false;
  // On a machine busy with other suites Chromium now and then gives up on the display at once
  // ("Missing X server or $DISPLAY") although the display takes connections: a browser that ends
  // within its first moments is started once more, as a user would start it again.
  if (chromium_.running() &&
      !chromium_.waitForExit(std::chrono::steady_clock::now() + std::chrono::milliseconds(500))) {
    return true;
  }
  return chromium_.start(argv, options);
}

void PrivateDesktopSession::killChromium() { chromium_.stop(SIGKILL); }

std::string PrivateDesktopSession::chromiumLog() const { return readFile(dir_ + "/chromium.log"); }

bool PrivateDesktopSession::setAccessibilityEnabled(bool enabled) {
  return call("org.freedesktop.DBus.Properties", "Set",
              g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                            g_variant_new_boolean(enabled ? TRUE : FALSE))) != nullptr;
}

std::optional<bool> PrivateDesktopSession::accessibilityEnabled() {
  auto reply = call("org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"));
  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const auto value = linux_platform::adoptVariant(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != 0;
}

std::string PrivateDesktopSession::startAnnouncing(SpawnedProgram& process,
                                                   const std::vector<std::string>& argv,
                                                   const std::string& log,
                                                   std::chrono::milliseconds limit) {
  SpawnedProgram::Options options;
  options.outputPath = log;
  options.announcement = SpawnedProgram::Announcement::descriptor3;
  options.ownProcessGroup = true;
  if (!process.start(argv, options)) return {};
  return process.readLine(std::chrono::steady_clock::now() + limit);
}

std::optional<std::string> PrivateDesktopSession::accessibilityBusAddress() {
  auto reply = call("org.a11y.Bus", "GetAddress", nullptr);
  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(s)"))) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address != nullptr ? address : "");
}

linux_platform::GVariantPtr PrivateDesktopSession::call(const char* interface, const char* method,
                                                        GVariant* parameters) {
  // Sunk at once, so that it is released also when there is no bus to send it on.
  auto arguments = linux_platform::adoptVariant(parameters);
  if (!sessionConnection_) return {};
  return linux_platform::adoptVariant(g_dbus_connection_call_sync(
      sessionConnection_.get(), "org.a11y.Bus", "/org/a11y/bus", interface, method, arguments.get(),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

}  // namespace hushwick::test_support
