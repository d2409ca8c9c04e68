#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Hushwick and runs it. In a desktop session (a display, and a session bus that answers)
# the tray program starts there. Anywhere else (a server, a container, an SSH login) the demo
# runs instead: hushwick in a private desktop of its own, with a virtual headset and a stand-in
# Teams meeting, telling a short story step by step and writing what it shows to out/demo/.
#
#   scripts/run.sh [hushwick's options]
#   scripts/run.sh --build-only      installs the build set and builds what the desktop path
#                                    starts, without starting it (the test command's check)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The session bus the tray icon would be shown on: the one named in the environment, or the
# user's bus socket, which GLib also finds by itself.
session_bus() {
  if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
    echo "$DBUS_SESSION_BUS_ADDRESS"
  elif [[ -S ${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus ]]; then
    echo "unix:path=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
  fi
}

have_desktop() {
  [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] || return 1
  local address
  address=$(session_bus)
  [[ -n $address ]] || return 1
  DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --reply-timeout=2000 \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# On a desktop only what building and running the program needs is installed.
build_for_the_desktop() {
  "$root/scripts/install-deps.sh" build
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHUSHWICK_TESTS=OFF -DHUSHWICK_BENCH=OFF -DHUSHWICK_DEMO=OFF >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target hushwick hushwick-icons
}

if [[ ${1:-} == --build-only ]]; then
  build_for_the_desktop
  echo "Built $root/build/hushwick."
  exit 0
fi

if have_desktop; then
  build_for_the_desktop
  DBUS_SESSION_BUS_ADDRESS=$(session_bus)
  export DBUS_SESSION_BUS_ADDRESS
  exec "$root/build/hushwick" "$@"
fi

echo "No desktop session here (no display, or no session bus): running the demo instead."
# The demo also needs its private desktop's servers and Chromium, but no test framework.
"$root/scripts/install-deps.sh" demo
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHUSHWICK_TESTS=OFF -DHUSHWICK_BENCH=OFF -DHUSHWICK_DEMO=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target hushwick hushwick-icons hushwick-demo
exec "$root/build/hushwick-demo" "$root/out/demo"
