// SPDX-License-Identifier: MIT
#include "linux/atspi/x11_desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

// Whether a window manager runs now: the window that the root names as the manager's check
// window names itself the same way. A manager that has gone leaves its properties on the root.
bool windowManagerRuns(Display* display, Window root) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto fromRoot = readProperty(display, root, check, XA_WINDOW);
  if (!fromRoot || fromRoot->format != 32 || fromRoot->count < 1) return false;
  const Window child = *reinterpret_cast<const Window*>(fromRoot->data.get());
  const auto fromChild = readProperty(display, child, check, XA_WINDOW);
  return fromChild && fromChild->format == 32 && fromChild->count >= 1 &&
         *reinterpret_cast<const Window*>(fromChild->data.get()) == child;
}

// A window's parent and its children, bottom to top; nullopt when the server cannot tell (the
// window is gone).
struct TreeAnswer {
  Window parent = 0;
  std::vector<Window> children;
};
std::optional<TreeAnswer> queryTree(Display* display, Window window) {
  Window rootReturn = 0;
  TreeAnswer answer;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &rootReturn, &answer.parent, &children, &count) == 0) {
    return std::nullopt;
  }
  const XPtr<Window> owned(children);
  if (children != nullptr) answer.children.assign(children, children + count);
  return answer;
}

std::vector<Window> topLevelWindows(Display* display, Window root) {
  std::vector<Window> out;
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  if (auto list = windowManagerRuns(display, root)
                      ? readProperty(display, root, clientList, XA_WINDOW)
                      : std::nullopt;
      list && list->format == 32) {
    // Format-32 data comes as an array of long, whatever the size of long.
    const auto* windows = reinterpret_cast<const Window*>(list->data.get());
    out.assign(windows, windows + list->count);
    return out;
  }
  if (auto tree = queryTree(display, root)) out = std::move(tree->children);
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

std::optional<unsigned long> cardinal(Display* display, Window window,  // NOLINT
                                      const char* name) {
  auto value = readProperty(display, window, XInternAtom(display, name, False), XA_CARDINAL);
  if (!value || value->format != 32 || value->count < 1) return std::nullopt;
  return *reinterpret_cast<const unsigned long*>(value->data.get());  // NOLINT
}

bool minimized(Display* display, Window window) {
  const Atom netState = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  if (auto state = readProperty(display, window, netState, XA_ATOM); state && state->format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(state->data.get());
    for (unsigned long index = 0; index < state->count; ++index) {  // NOLINT(google-runtime-int)
      if (atoms[index] == hidden) return true;
    }
  }
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  auto icccm = readProperty(display, window, wmState, wmState);
  return icccm && icccm->format == 32 && icccm->count >= 1 &&
         *reinterpret_cast<const unsigned long*>(icccm->data.get()) ==  // NOLINT
             IconicState;
}

// The root's children from the bottom of the stack to its top, each with where it is and
// whether it shows.
struct StackedWindow {
  Window window = 0;
  XRectangle box{};
  bool viewable = false;
};

std::vector<StackedWindow> stack(Display* display, Window root) {
  std::vector<StackedWindow> out;
  const auto tree = queryTree(display, root);
  if (!tree) return out;
  for (const Window child : tree->children) {
    XWindowAttributes attributes{};
    StackedWindow entry;
    entry.window = child;
    if (XGetWindowAttributes(display, entry.window, &attributes) != 0) {
      const int border = attributes.border_width;
      entry.box = {static_cast<short>(attributes.x), static_cast<short>(attributes.y),
                   static_cast<unsigned short>(attributes.width + 2 * border),
                   static_cast<unsigned short>(attributes.height + 2 * border)};
      entry.viewable = attributes.map_state == IsViewable && attributes.c_class == InputOutput;
    }
    out.push_back(entry);
  }
  return out;
}

// The root's child that holds `window`: the window itself without a window manager, its frame
// with one.
Window topLevelAncestor(Display* display, Window root, Window window) {
  for (int depth = 0; depth < 16; ++depth) {
    const auto tree = queryTree(display, window);
    if (!tree) return 0;
    if (tree->parent == root || tree->parent == 0) return window;
    window = tree->parent;
  }
  return 0;
}

struct RegionDeleter {
  void operator()(Region region) const { XDestroyRegion(region); }
};
using RegionPtr = std::unique_ptr<std::remove_pointer_t<Region>, RegionDeleter>;

// Not shown at all, or every pixel of it under windows higher in the stack. A compositor would
// still draw nothing of it, and Chromium takes such a window for hidden.
bool covered(Display* display, Window root, const std::vector<StackedWindow>& stacked,
             Window window) {
  const Window top = topLevelAncestor(display, root, window);
  const auto at = std::find_if(stacked.begin(), stacked.end(),
                               [&](const StackedWindow& entry) { return entry.window == top; });
  if (at == stacked.end()) return false;
  if (!at->viewable) return true;
  const RegionPtr visible(XCreateRegion());
  const RegionPtr above(XCreateRegion());
  XRectangle box = at->box;
  XUnionRectWithRegion(&box, visible.get(), visible.get());
  for (auto it = at + 1; it != stacked.end(); ++it) {
    if (!it->viewable) continue;
    XRectangle over = it->box;
    XUnionRectWithRegion(&over, above.get(), above.get());
  }
  XSubtractRegion(visible.get(), above.get(), visible.get());
  return XEmptyRegion(visible.get()) != 0;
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
    const auto stacked = stack(display.get(), root);
    const auto shownWorkspace = windowManagerRuns(display.get(), root)
                                    ? cardinal(display.get(), root, "_NET_CURRENT_DESKTOP")
                                    : std::nullopt;
    for (const Window window : topLevelWindows(display.get(), root)) {
      if (lost) return {};
      DesktopWindow entry;
      entry.processIdentifier = processOf(display.get(), window);
      entry.title = title(display.get(), window);
      entry.applicationClass = applicationClass(display.get(), window);
      if (entry.processIdentifier == 0 && entry.title.empty()) continue;
      entry.minimized = minimized(display.get(), window);
      // 0xFFFFFFFF: on every workspace.
      const auto workspace = cardinal(display.get(), window, "_NET_WM_DESKTOP");
      entry.onOtherWorkspace = shownWorkspace && workspace && *workspace != 0xFFFFFFFFUL &&
                               *workspace != *shownWorkspace;
      entry.covered = covered(display.get(), root, stacked, window);
      out.push_back(std::move(entry));
    }
  }
  if (lost) return {};
  return out;
}

}  // namespace hushwick::linux_platform
