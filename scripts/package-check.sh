#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from the tree and checks it the way Debian's tools and a new user
# would. Everything goes to build/package/: a copy of the tree (so the source tree gets no
# debian/ build files), the package files, and a fresh Debian 12 root to install into.
#   1. dpkg-buildpackage: hushwick_<version>_<arch>.deb (the test suite is not run there)
#   2. lintian: no error, and no warning that debian/*lintian-overrides does not explain
#   3. the package's files: program, desktop entry, metainfo, manual page, and the icons at
#      exactly the icon theme's sizes (each PNG as large as its folder says)
#   4. desktop-file-validate, appstreamcli validate --pedantic, and the manual page rendered
#      by man and groff without a warning (the autostart entry the program writes is validated
#      by the autostart test)
#   5. a fresh Debian 12 root (debootstrap): what the README's run command would install there
#      on a desktop holds no test tool; `apt-get install ./hushwick_….deb`, `hushwick
#      --version`, and `apt-get purge` leaving nothing of the package behind
#   6. the README's run command in that root, from a copy of the tree as a clone holds it, with
#      no display and no session bus: `run.sh --build-only` (the desktop path's build, from the
#      build set alone), then `run.sh` itself (the demo set, the demo played to its end)
# Exits non-zero when a check fails, naming it and the first error line. Needs root
# (debootstrap, chroot, mounts) and the network (Debian's archive); takes about ten minutes,
# less when this machine's package cache holds the packages already.
#
#   scripts/package-check.sh [--no-root]   (--no-root skips step 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/package
fresh_root=true
[[ ${1:-} == --no-root ]] && fresh_root=false

failures=0
step() { printf '\n--- %s\n' "$*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb=$work/hushwick_${version}_${arch}.deb
changes=$work/hushwick_${version}_${arch}.changes
id=io.hushwick.Hushwick

step "Building hushwick $version from a copy of the tree"
# The fresh root is kept as a tarball between runs; everything else is made anew.
find "$work" -mindepth 1 -maxdepth 1 ! -name bookworm-minbase.tar -exec rm -rf {} + 2>/dev/null || true
mkdir -p "$work/hushwick"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$work/hushwick"
if ! (cd "$work/hushwick" && dpkg-buildpackage -us -uc -j6 >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log"
  echo "FAILED: dpkg-buildpackage (the whole log is $work/build.log)" >&2
  exit 1
fi
ls "$work"/*.deb

step "lintian"
if ! lintian --fail-on error,warning --info --display-info --pedantic "$changes"; then
  fail "lintian found an error, or a warning with no override (debian/*lintian-overrides)"
fi

step "The package's files"
contents=$work/contents
dpkg-deb -x "$deb" "$contents"
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort)
printf '  %s\n' "${files[@]}"
expected=(
  usr/bin/hushwick
  "usr/share/applications/$id.desktop"
  usr/share/doc/hushwick/changelog.gz
  usr/share/doc/hushwick/copyright
  usr/share/man/man1/hushwick.1.gz
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
)
# The sizes icon themes look application icons up at; nothing between (GTK scales the
# nearest larger one down, and never finds a size the theme's index does not list).
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for state in live muted live-disconnected muted-disconnected; do
  expected+=("usr/share/icons/hicolor/symbolic/apps/$id-$state-symbolic.svg")
done
mapfile -t expected < <(printf '%s\n' "${expected[@]}" | sort)
if [[ "$(printf '%s\n' "${files[@]}")" != "$(printf '%s\n' "${expected[@]}")" ]]; then
  fail "the package's files are not the expected ones (< missing, > unexpected):"
  diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${files[@]}") | grep '^[<>]' >&2 || true
fi
# A PNG's width and height are the big-endian words at bytes 16 and 20 of its header.
for png in "$contents"/usr/share/icons/hicolor/*x*/apps/*.png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  if [[ "${width}x${height}" != "$folder" ]]; then fail "$png is ${width}x${height}, in $folder"; fi
done
for svg in "$contents"/usr/share/icons/hicolor/{scalable,symbolic}/apps/*.svg; do
  if ! grep -q '<svg ' "$svg"; then fail "$svg is not an SVG document"; fi
done

# The licence travels with the package, in Debian's machine-readable form.
copyright=$contents/usr/share/doc/hushwick/copyright
grep -qx 'License: Expat' "$copyright" || fail "$copyright does not name the Expat (MIT) licence"

control() { dpkg-deb -f "$deb" "$1"; }
echo "Depends: $(control Depends)"
echo "Recommends: $(control Recommends)"
[[ $(control Recommends) == *at-spi2-core* ]] || fail "at-spi2-core is not recommended"
mapfile -t tools < <(scripts/install-deps.sh --list test)
for dependency in $(control Depends | tr -s ',|' '\n' | awk '{print $1}'); do
  if [[ $dependency == *-dev ]]; then fail "the package depends on a -dev package: $dependency"; fi
  if printf '%s\n' "${tools[@]}" | grep -qx -- "$dependency"; then
    fail "the package depends on a build or test tool: $dependency"
  fi
done
# `apt-get build-dep ./` (the README's way to build the package) installs Build-Depends alone:
# every library the build links must be there.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' debian/control)
for p in $(scripts/install-deps.sh --list build | grep -- '-dev$'); do
  grep -qE "^ $p(,| |$)" <<<"$build_depends" ||
    fail "debian/control's Build-Depends lacks $p, which the build set installs for the build"
done
# One version everywhere a user reads it.
project_version=$(sed -n 's/^project(hushwick VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)
[[ $project_version == "$version" ]] ||
  fail "debian/changelog says $version, CMakeLists.txt $project_version"
program_version=$("$contents/usr/bin/hushwick" --version)
[[ $program_version == "hushwick $version" ]] || fail "hushwick --version says '$program_version'"
grep -q "<release version=\"$version\"" "$contents/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release $version"
zcat "$contents/usr/share/man/man1/hushwick.1.gz" | grep -q "^\.TH HUSHWICK 1 .*\"Hushwick $version\"" ||
  fail "the manual page is not that of version $version"

step "desktop-file-validate"
entry=$contents/usr/share/applications/$id.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry"
[[ -z $report ]] || fail "desktop-file-validate: $report"
echo "$id.desktop: no error, warning or hint"

step "appstreamcli validate --pedantic"
metainfo=$contents/usr/share/metainfo/$id.metainfo.xml
report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) ||
  fail "appstreamcli rejects the metainfo"
echo "$report"
# The one remark kept on purpose (debian/README.source): the id's capitals.
unexpected=$(grep -E '^[EWIP]: ' <<<"$report" | grep -v -E "^P: $id:[0-9]+: cid-contains-uppercase-letter" || true)
[[ -z $unexpected ]] || fail "appstreamcli: $unexpected"

step "The manual page"
manual=$contents/usr/share/man/man1/hushwick.1.gz
report=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man cannot render it"
[[ -z $report ]] || fail "man --warnings: $report"
report=$(zcat "$manual" | groff -ww -z -man 2>&1) || fail "groff cannot format it"
[[ -z $report ]] || fail "groff -ww: $report"
MANWIDTH=80 man -l "$manual" 2>/dev/null | head -n 8

if ! $fresh_root; then
  step "Summary"
  ((failures == 0)) && echo "The package passed every check (the fresh root was skipped)."
  exit $((failures > 0))
fi

step "A fresh Debian 12 root"
target=$work/root
tarball=$work/bookworm-minbase.tar
mounted=false
# The root's mounts go before the root does; removal never crosses into another file system.
remove_root() {
  if $mounted; then
    umount -l "$target/dev/pts" 2>/dev/null || true
    umount -l "$target/dev/shm" "$target/proc" 2>/dev/null || true
    mounted=false
  fi
  if [[ -d $target ]]; then rm -rf --one-file-system "$target"; fi
}
trap remove_root EXIT
mkdir -p "$target"
if [[ ! -f $tarball ]]; then
  debootstrap --variant=minbase bookworm "$target" http://deb.debian.org/debian \
    >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; exit 1; }
  tar -C "$target" -cf "$tarball" .
else
  tar -C "$target" -xf "$tarball"
fi
# Services that packages would start are not started inside the root.
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod +x "$target/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$target/etc/resolv.conf"
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
in_root apt-get update -q >/dev/null

# What the README's run command installs on a desktop: the build set and everything it pulls
# in, as apt-get would install it in this root. Some of the demo's packages come with the
# libraries anyway: libcairo2-dev needs libx11-dev, GLib's build tools are python3, and GTK 3
# (the XEmbed tray) brings the accessibility bridge, which needs the D-Bus daemon.
mapfile -t build_set < <(scripts/install-deps.sh --list build)
mapfile -t demo_set < <(scripts/install-deps.sh --own demo)
mapfile -t test_set < <(scripts/install-deps.sh --own test)
mapfile -t would_install < <(in_root apt-get install -s --no-install-recommends "${build_set[@]}" |
  awk '/^Inst /{print $2}' | sort)
echo "The build set installs ${#would_install[@]} packages in a fresh root."
pulled_in_by_libraries=(libx11-dev python3 dbus dbus-bin)
for p in "${demo_set[@]}" "${test_set[@]}"; do
  if printf '%s\n' "${pulled_in_by_libraries[@]}" | grep -qx -- "$p"; then continue; fi
  if printf '%s\n' "${would_install[@]}" | grep -qx -- "$p"; then
    fail "the run command would install $p, which only the demo or the tests need"
  fi
done

cp "$deb" "$target/tmp/"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { tail -n 20 "$work/install.log"; fail "apt-get install ./$(basename "$deb")"; }
in_root dpkg -s at-spi2-core >/dev/null 2>&1 || fail "apt-get did not install the recommended at-spi2-core"
installed_version=$(in_root hushwick --version) || fail "hushwick --version failed in the fresh root"
echo "In the fresh root: $installed_version"
[[ $installed_version == "hushwick $version" ]] || fail "the installed hushwick says '$installed_version'"
in_root dpkg-query -L hushwick | sed 's|^/|./|' | sort >"$work/package-files.txt"
in_root apt-get purge -y -q hushwick >>"$work/install.log" 2>&1 || fail "apt-get purge hushwick"
# Nothing of the package may stay: no file it shipped, nothing named after it anywhere in the
# root (the logs of apt and dpkg aside). A user's autostart entry lives in a home folder, which
# no package touches.
left=$(cd "$target" && find . -xdev \( -path ./proc -o -path ./var/log \) -prune -o -iname '*hushwick*' \
  ! -path "./tmp/$(basename "$deb")" -print)
if [[ -n $left ]]; then fail "left after purge: $left"; fi
while read -r path; do
  if [[ -e $target/$path && ! -d $target/$path ]]; then fail "left after purge: $path"; fi
done <"$work/package-files.txt"
[[ $failures -gt 0 ]] || echo "Purged: nothing of the package is left."

rm -rf --one-file-system "$target"

# The README's run command, as a new user runs it: a clone in a fresh root of its own (the
# package's dependencies installed above would hide a missing install step), run as root with
# no display and no session bus. First the desktop path's install and build alone (the build
# set only: what a desktop user gets), then the whole command, which takes the demo path there
# (the demo set on top, the demo played to its end). Chromium and PulseAudio need /proc, and
# Chromium a shared-memory folder.
step "The README's run command in a fresh root"
mkdir -p "$target"
tar -C "$target" -xf "$tarball"
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod +x "$target/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$target/etc/resolv.conf"
mount -t proc proc "$target/proc"
mkdir -p "$target/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$target/dev/shm"
mounted=true
# Terminals for dpkg's log; without them apt-get only complains.
mkdir -p "$target/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts" 2>/dev/null || true
# Packages this machine has fetched already are taken from its cache instead of the network;
# apt-get checks each against the root's own package lists as it would a download.
mkdir -p "$target/var/cache/apt/archives"
cp -l /var/cache/apt/archives/*.deb "$target/var/cache/apt/archives/" 2>/dev/null || true
clone=$target/root/hushwick
mkdir -p "$clone"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$clone"

# The first line that names the failure: our own programs' complaints first, then the build's,
# then apt-get's; else the last line of the log.
first_error() {
  local pattern
  for pattern in '^hushwick[-a-z]*: ' '(CMake Error|: error:|^FAILED: |^Missing packages)' '^E: '; do
    if grep -m1 -E "$pattern" "$1"; then return; fi
  done
  tail -n 1 "$1"
}
run_in_clone() {  # log, command...
  local log=$1
  shift
  in_root bash -c "cd /root/hushwick && $*" >"$log" 2>&1
}

started=$SECONDS
log=$work/run-build-only.log
if ! run_in_clone "$log" ./scripts/run.sh --build-only; then
  fail "./scripts/run.sh --build-only (the desktop path, build set only): $(first_error "$log") (log: $log)"
elif [[ ! -x $clone/build/hushwick || ! -x $clone/build/hushwick-icons ]]; then
  fail "./scripts/run.sh --build-only left no build/hushwick and build/hushwick-icons"
else
  echo "The desktop path built hushwick from the build set alone ($((SECONDS - started)) s)."
fi

started=$SECONDS
log=$work/run-demo.log
if ! run_in_clone "$log" ./scripts/run.sh; then
  fail "./scripts/run.sh (the demo path, no display and no session bus): $(first_error "$log") (log: $log)"
elif ! grep -q 'No desktop session here' "$log"; then
  fail "./scripts/run.sh did not take the demo path (log: $log)"
elif ! grep -q 'The user chooses "Quit Hushwick"' "$log" ||
  ! grep -q 'hushwick ended with status 0' "$log"; then
  fail "./scripts/run.sh: the demo did not reach its last step (log: $log)"
elif ! compgen -G "$clone/out/demo/icons/*.png" >/dev/null; then
  fail "./scripts/run.sh: no icons in out/demo/icons/ (log: $log)"
else
  echo "The demo path played the demo to its end ($((SECONDS - started)) s)."
fi
remove_root

step "Summary"
if ((failures == 0)); then
  echo "The package passed every check, and the README's run command both ways in the fresh root."
else
  echo "$failures package checks FAILED (see above)."
fi
exit $((failures > 0))
