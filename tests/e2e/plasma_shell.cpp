// SPDX-License-Identifier: MIT
#include "plasma_shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hushwick_desktop.h"
#include "linux/system/glib_glue.h"

namespace hushwick::test_support {

namespace {

using linux_platform::GObjectRef;
using linux_platform::GVariantPtr;

constexpr std::chrono::seconds kStartLimit(90);

// `parameters` is floating, as g_variant_new gives it.
GVariantPtr sessionCall(const char* name, const char* path, const char* interface,
                        const char* method, GVariant* parameters, const GVariantType* reply,
                        GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) {
  const auto bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return {};
  }
  return GVariantPtr(g_dbus_connection_call_sync(
      bus.get(), name, path, interface, method, parameters, reply, flags, 10000, nullptr, nullptr));
}

// kded5 loads its modules when the session manager says so; there is none here, so the two
// the tray needs are asked for by name, as the session would have them.
bool loadKdedModule(const char* module) {
  const auto reply = sessionCall("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule",
                                 g_variant_new("(s)", module), G_VARIANT_TYPE("(b)"));
  gboolean loaded = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &loaded);
  return loaded != FALSE;
}

std::string gtkSettings() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return readFile(std::string(config != nullptr ? config : "") + "/gtk-3.0/settings.ini");
}

const char* edgeName(PlasmaShell::Edge edge) {
  switch (edge) {
    case PlasmaShell::Edge::bottom:
      return "bottom";
    case PlasmaShell::Edge::top:
      return "top";
    case PlasmaShell::Edge::left:
      return "left";
    case PlasmaShell::Edge::right:
      return "right";
  }
  return "bottom";
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

std::string PlasmaShell::missingProgram() {
  for (const char* program :
       {"plasmashell", "kded5", "dbus-update-activation-environment", "plasma-apply-colorscheme",
        "plasma-apply-desktoptheme", "xdotool",
        "/usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/kded/statusnotifierwatcher.so",
        "/usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/kded/gtkconfig.so"}) {
    if (!haveProgram(program) && !std::filesystem::exists(program)) return program;
  }
  return {};
}

std::string PlasmaShell::start(const std::string& dir) {
  stop();
  // A Plasma session as its start script makes one, for the shell and everything started after
  // it: without these Qt leaves KDE's colour schemes alone, and the tray's icons keep their own
  // colours. The session bus was started before the display was: the services it starts for
  // the shell (kactivitymanagerd above all, without which the shell loads nothing) need it too.
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  setenv("KDE_FULL_SESSION", "true", 1);
  setenv("KDE_SESSION_VERSION", "5", 1);
  if (runCommand({"dbus-update-activation-environment", "DISPLAY", "XDG_CURRENT_DESKTOP",
                  "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
          .exitStatus != 0) {
    return "the session bus's activation environment could not be updated";
  }
  logPath_ = dir + "/plasmashell.log";
  SpawnedProgram::Options options;
  options.outputPath = logPath_;
  options.ownProcessGroup = true;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const bool started = shell_.start({"plasmashell", "--no-respawn"}, options);
  unsetenv("QT_QPA_PLATFORM");
  if (!started) return "plasmashell did not start";
  const auto ready = [this](const std::function<bool()>& done) {
    return HushwickDesktop::waitUntil([&] { return !shell_.running() || done(); }, kStartLimit) &&
           shell_.running();
  };
  if (!ready([] {
        const auto panels = evaluate("print(panels().length)");
        return panels && !panels->empty() &&
               panels->find_first_not_of("0123456789") == std::string::npos && *panels != "0";
      })) {
    return "plasmashell showed no panel:\n" + log();
  }
  if (!ready([] { return sessionNameHasOwner("org.kde.kded5"); })) {
    return "kded5 did not come up:\n" + log();
  }
  if (!loadKdedModule("statusnotifierwatcher") || !loadKdedModule("gtkconfig")) {
    return "kded5 did not load the tray's watcher and the GTK settings";
  }
  if (!ready([] { return sessionNameHasOwner("org.kde.StatusNotifierWatcher"); })) {
    return "no StatusNotifierWatcher appeared:\n" + log();
  }
  return {};
}

void PlasmaShell::stop() { shell_.stop(); }

std::string PlasmaShell::log() const { return logPath_.empty() ? "" : readFile(logPath_); }

std::optional<std::string> PlasmaShell::evaluate(const std::string& script) {
  const auto reply = sessionCall("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                 "evaluateScript", g_variant_new("(s)", script.c_str()),
                                 G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START);
  if (!reply) return std::nullopt;
  const char* printed = nullptr;
  g_variant_get(reply.get(), "(&s)", &printed);
  std::string out = printed != nullptr ? printed : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string PlasmaShell::arrange(Edge edge, bool dark) {
  const auto thickness = evaluate(std::string(R"(
var panel = panels()[0];
panel.widgets().forEach(function (w) {
  if (w.type == "org.kde.plasma.digitalclock" || w.type == "org.kde.plasma.showdesktop") {
    w.remove();
  }
});
panel.location = ")") + edgeName(edge) +
                                  R"(";
print(panel.height);)");
  if (!thickness || thickness->empty() ||
      thickness->find_first_not_of("0123456789") != std::string::npos) {
    return "the panel could not be moved: " + thickness.value_or("(no answer)");
  }
  edge_ = edge;
  thickness_ = std::stoi(*thickness);
  for (const auto& argv :
       {std::vector<std::string>{"plasma-apply-colorscheme", dark ? "BreezeDark" : "BreezeLight"},
        std::vector<std::string>{"plasma-apply-desktoptheme", dark ? "breeze-dark" : "default"}}) {
    if (const auto result = runCommand(argv); result.exitStatus != 0) {
      return argv.front() + " failed:\n" + result.output;
    }
  }
  // The bridge writes GTK's settings once it hears of the new colours.
  const bool followed = HushwickDesktop::waitUntil([dark] {
    const bool saysDark =
        gtkSettings().find("gtk-application-prefer-dark-theme=true") != std::string::npos;
    return saysDark == dark;
  });
  if (!followed) return "GTK's settings did not follow the look:\n" + gtkSettings();
  return {};
}

Screen::Box PlasmaShell::strip(const Screen& screen) const {
  const int w = screen.width();
  const int h = screen.height();
  switch (edge_) {
    case Edge::bottom:
      return {0, h - thickness_, w, h};
    case Edge::top:
      return {0, 0, w, thickness_};
    case Edge::left:
      return {0, 0, thickness_, h};
    case Edge::right:
      return {w - thickness_, 0, w, h};
  }
  return {};
}

namespace {

int letErrorGo(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

// Lets the errors of one display's requests go while it lives, and puts back the handler before.
class LettingErrorsGo {
 public:
  explicit LettingErrorsGo(Display* display)
      : display_(display), previous_(XSetErrorHandler(letErrorGo)) {}
  LettingErrorsGo(const LettingErrorsGo&) = delete;
  LettingErrorsGo& operator=(const LettingErrorsGo&) = delete;
  ~LettingErrorsGo() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace

std::optional<Screen::Box> shownPopupMenu() {
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  Display* d = display.get();
  // A window listed a moment ago may be gone when it is read (a menu or tooltip closing): its
  // error is let go, where Xlib's own handler would end the test's process.
  const LettingErrorsGo lettingErrorsGo(d);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom popupMenu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<Screen::Box> found;
  // Bottom to top: the last one found is the topmost.
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long n = 0; n < items; ++n) {
        if (atoms[n] == popupMenu) {
          found = Screen::Box{attributes.x, attributes.y, attributes.x + attributes.width,
                              attributes.y + attributes.height};
        }
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace hushwick::test_support
