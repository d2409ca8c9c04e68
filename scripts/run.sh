#!/usr/bin/env bash
# Builds Hushwick and runs it. In a desktop session (a display, and a session bus that answers)
# the tray program starts there. Anywhere else (a server, a container, an SSH login) the demo
# runs instead: hushwick in a private desktop of its own, with a virtual headset and a stand-in
# Teams meeting, telling a short story step by step and writing what it shows to out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHWICK_BENCH=OFF \
  >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target hushwick hushwick-icons hushwick-demo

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

if have_desktop; then
  DBUS_SESSION_BUS_ADDRESS=$(session_bus)
  export DBUS_SESSION_BUS_ADDRESS
  exec "$root/build/hushwick" "$@"
fi

echo "No desktop session here (no display, or no session bus): running the demo instead."
exec "$root/build/hushwick-demo" "$root/out/demo"
