#include "linux/atspi/x11_desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace hushwick::linux_platform {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// A window that went away between the listing and the read answers BadWindow: not a failure of
// the program, and Xlib's default handler would end it.
int ignoreError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

// Xlib ends the process after an I/O error unless told otherwise; the connection is simply
// dropped here (it is unusable afterwards).
void ignoreConnectionLoss(Display* /*display*/, void* lost) { *static_cast<bool*>(lost) = true; }

struct Property {
  XPtr<unsigned char> data;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;  // NOLINT(google-runtime-int): Xlib's type
};

std::optional<Property> readProperty(Display* display, Window window, Atom name, Atom type) {
  Property property;
  unsigned long after = 0;  // NOLINT(google-runtime-int): Xlib's type
  unsigned char* data = nullptr;
  // At most 4096 32-bit units: ample for a title or a client list.
  if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &property.type,
                         &property.format, &property.count, &after, &data) != Success) {
    return std::nullopt;
  }
  property.data.reset(data);
  if (property.type == None || property.data == nullptr) return std::nullopt;
  return property;
}

std::vector<Window> topLevelWindows(Display* display, Window root) {
  std::vector<Window> out;
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  if (auto list = readProperty(display, root, clientList, XA_WINDOW); list && list->format == 32) {
    // Format-32 data comes as an array of long, whatever the size of long.
    const auto* windows = reinterpret_cast<const Window*>(list->data.get());
    out.assign(windows, windows + list->count);
    return out;
  }
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return out;
  const XPtr<Window> owned(children);
  if (children != nullptr) out.assign(children, children + count);
  return out;
}

std::string title(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto name = readProperty(display, window, netName, utf8); name && name->format == 8) {
    return {reinterpret_cast<const char*>(name->data.get()), name->count};
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const XPtr<char> owned(name);
    return name;
  }
  return {};
}

std::int32_t processOf(Display* display, Window window) {
  const Atom pid = XInternAtom(display, "_NET_WM_PID", False);
  auto value = readProperty(display, window, pid, XA_CARDINAL);
  if (!value || value->format != 32 || value->count < 1) return 0;
  const auto number = *reinterpret_cast<const unsigned long*>(  // NOLINT(google-runtime-int)
      value->data.get());
  return number <= INT32_MAX ? static_cast<std::int32_t>(number) : 0;
}

std::string applicationClass(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return {};
  const XPtr<char> name(hint.res_name);
  const XPtr<char> cls(hint.res_class);
  return cls ? std::string(cls.get()) : std::string();
}

}  // namespace

std::vector<DesktopWindow> X11DesktopWindows::windows() {
  std::vector<DesktopWindow> out;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return out;
  const DisplayPtr display(XOpenDisplay(name));
  if (!display) return out;
  bool lost = false;
  XSetIOErrorExitHandler(display.get(), ignoreConnectionLoss, &lost);
  // Process-wide, and no other part of the program talks to X.
  XSetErrorHandler(ignoreError);

  for (const int screen : {DefaultScreen(display.get())}) {
    const Window root = RootWindow(display.get(), screen);
    for (const Window window : topLevelWindows(display.get(), root)) {
      if (lost) return {};
      DesktopWindow entry;
      entry.processIdentifier = processOf(display.get(), window);
      entry.title = title(display.get(), window);
      entry.applicationClass = applicationClass(display.get(), window);
      if (entry.processIdentifier == 0 && entry.title.empty()) continue;
      out.push_back(std::move(entry));
    }
  }
  if (lost) return {};
  return out;
}

}  // namespace hushwick::linux_platform
