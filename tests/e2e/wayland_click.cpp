// SPDX-License-Identifier: MIT
// A pointer click on a wlroots compositor (sway), made through its virtual-pointer protocol: the
// machines the tests run on have no uinput, so no real input device can be faked.
//
//   hushwick-wayland-click X Y [left|right|none]
//   hushwick-wayland-click --hold
//
// Moves the pointer to (X, Y) on the one output (of WAYLAND_DISPLAY) and clicks there with the
// button named (left when none is named; "none" only moves). Exit status 0 once the compositor
// has taken every event, 1 on a wrong command line, 2 when the display or the protocol is missing.
//
// A seat without any pointer device has no pointer for its clients: the first device to appear
// gives them one, but only after its first events have gone to nobody, and its removal takes the
// pointer away again (closing menus that hold it). --hold keeps one device plugged in until it is
// ended, so that each click's own device finds the clients ready.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

void onOutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, const char*, const char*, std::int32_t) {}

void onOutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                  std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* globals = static_cast<Globals*>(data);
  globals->width = width;
  globals->height = height;
}

void onOutputDone(void*, wl_output*) {}
void onOutputScale(void*, wl_output*, std::int32_t) {}
void onOutputText(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {onOutputGeometry, onOutputMode, onOutputDone,
                                            onOutputScale,    onOutputText, onOutputText};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && globals->output == nullptr) {
    globals->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(globals->output, &kOutputListener, globals);
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

std::uint32_t now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc == 2 && std::strcmp(argv[1], "--hold") == 0;
  if (!hold && (argc < 3 || argc > 4)) {
    std::fprintf(stderr, "usage: %s X Y [left|right|none]\n", argv[0]);
    return 1;
  }
  const long x = hold ? 0 : std::strtol(argv[1], nullptr, 10);
  const long y = hold ? 0 : std::strtol(argv[2], nullptr, 10);
  const std::string which = hold ? "none" : argc == 4 ? argv[3] : "left";
  if (x < 0 || y < 0 || (which != "left" && which != "right" && which != "none")) {
    std::fprintf(stderr, "usage: %s X Y [left|right|none]\n", argv[0]);
    return 1;
  }

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland display\n");
    return 2;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  // The globals, then the output's mode.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  // Every proxy goes before the connection does.
  const auto disconnect = [&] {
    if (globals.pointers != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
    if (globals.output != nullptr) wl_output_destroy(globals.output);
    if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
  };
  if (globals.pointers == nullptr || globals.width <= 0 || globals.height <= 0) {
    std::fprintf(stderr, "the compositor offers no virtual pointer or no output\n");
    disconnect();
    return 2;
  }

  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
  if (hold) {
    // Until the compositor goes, or the signal that ends this program.
    while (wl_display_dispatch(display) >= 0) {
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    disconnect();
    return 0;
  }
  zwlr_virtual_pointer_v1_motion_absolute(
      pointer, now(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(globals.width), static_cast<std::uint32_t>(globals.height));
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  if (which != "none") {
    // A hand's press lasts a moment: toolkits that open a menu on the press see its release as
    // a separate event, not as a click on the row that just appeared under the pointer.
    const std::uint32_t button = which == "left" ? BTN_LEFT : BTN_RIGHT;
    zwlr_virtual_pointer_v1_button(pointer, now(), button, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    zwlr_virtual_pointer_v1_button(pointer, now(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }
  // The pointer stays where it was moved: destroying the device leaves the cursor in place.
  zwlr_virtual_pointer_v1_destroy(pointer);
  disconnect();
  return 0;
}
