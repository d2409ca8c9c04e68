#!/usr/bin/env bash
# Installs, with apt-get (as root), everything Hushwick needs to build and to run its tests on
# Debian 12: the compiler and tools, the libraries of the Linux adapters, and the real services
# the adapter and end-to-end tests start privately.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format clang-tidy cppcheck
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libglib2.0-dev libcairo2-dev libpulse-dev libatspi2.0-dev libdbusmenu-glib-dev
  libsystemd-dev libx11-dev librsvg2-dev libgtk-3-dev
  dbus dbus-bin dbus-x11 at-spi2-core pulseaudio pulseaudio-utils xvfb xauth chromium
  python3 python3-gi python3-dbus python3-dbusmock python3-pyatspi
  xfce4-panel xfconf lxqt-panel lxqt-qtplugin lxqt-themes trayer xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "All build and test dependencies are installed."
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}. Run this script as root (sudo $0)." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
