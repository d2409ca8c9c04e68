#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs with apt-get (as root) the Debian 12 packages that one kind of work on Hushwick needs.
# Each set includes the one before it:
#   build  building and running the tray program on a desktop: the compiler, CMake, Ninja,
#          pkg-config and the -dev packages of the libraries the program links
#   demo   the demo, which runs hushwick in a private desktop of its own (buses, Xvfb, the
#          accessibility bus, PulseAudio, Chromium, mock notification and UPower services, and
#          xfce4-panel, whose tray shows the icon and whose menu is opened with a click)
#   test   the whole test command: test frameworks, static checkers, sanitizer runtimes, and the
#          Debian package tools and checkers
#
#   scripts/install-deps.sh [build|demo|test]   installs what is missing of the set (test when
#                                               none is named)
#   scripts/install-deps.sh --list SET          prints the set's packages, one a line
#   scripts/install-deps.sh --own SET           only those the set adds to the one before it
set -euo pipefail

build_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libicu-dev
  libglib2.0-dev
  libcairo2-dev
  libpulse-dev
  libatspi2.0-dev
  libdbusmenu-glib-dev
  libsystemd-dev
  libgtk-3-dev
  libx11-dev
)

demo_packages=(
  dbus
  dbus-bin
  at-spi2-core
  pulseaudio
  pulseaudio-utils
  xvfb
  chromium
  python3
  python3-gi
  python3-dbus
  python3-dbusmock
  # The panel along the top of the demo's screen (xfconf's settings daemon needs a session bus
  # package: dbus-x11, lighter than the systemd user session; GTK draws the tray's SVG icons
  # through librsvg's image loader), and the clicks on its tray.
  xfce4-panel
  xfconf
  dbus-x11
  librsvg2-common
  xdotool
)

test_packages=(
  git
  # The clock tests build the locales they format dates in.
  locales
  libgtest-dev
  libgmock-dev
  clang
  libclang-rt-14-dev
  clang-format
  clang-tidy
  cppcheck
  libbenchmark-dev
  python3-pyatspi
  xauth
  # The tray icon's pixels as hosts render them, and the other real panels the icon is tried on.
  librsvg2-dev
  lxqt-panel
  lxqt-qtplugin
  trayer
  # KDE Plasma's shell with its default panel and system tray (Breeze and Breeze Dark), and the
  # bridge that hands Plasma's colours to GTK programs, as a Plasma desktop has it.
  plasma-workspace
  plasma-desktop
  breeze
  kde-config-gtk-style
  breeze-gtk-theme
  # GNOME Shell in X11 mode with its tray extension, whose own notification service runs on gjs.
  gnome-shell
  gnome-shell-extension-appindicator
  gjs
  # A real window manager for the meeting minimized and on another workspace.
  openbox
  # A Wayland-only desktop: sway (headless) with waybar's tray, and its screenshots.
  sway
  waybar
  grim
  # Teams in the other browser family, which joins the accessibility bus live.
  firefox-esr
  # The Debian package: building it, and checking it and what it installs.
  debhelper
  lintian
  desktop-file-utils
  appstream
  man-db
  debootstrap
)

packages_of() {
  case $1 in
    build) printf '%s\n' "${build_packages[@]}" ;;
    demo) packages_of build && printf '%s\n' "${demo_packages[@]}" ;;
    test) packages_of demo && printf '%s\n' "${test_packages[@]}" ;;
    *)
      echo "Unknown set '$1': choose build, demo or test." >&2
      return 2
      ;;
  esac
}

own_packages_of() {
  local -n own=${1}_packages
  printf '%s\n' "${own[@]}"
}

case ${1:-} in
  --list)
    packages_of "${2:?--list needs a set: build, demo or test}"
    exit
    ;;
  --own)
    packages_of "${2:?--own needs a set: build, demo or test}" >/dev/null
    own_packages_of "$2"
    exit
    ;;
esac
set_name=${1:-test}
mapfile -t packages < <(packages_of "$set_name")
((${#packages[@]} > 0)) || exit 2

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "All the packages of the $set_name set are installed."
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}. Run this script as root (sudo $0 $set_name)." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
