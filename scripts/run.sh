#!/usr/bin/env bash
# Builds Hushwick and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHWICK_BENCH=OFF \
  >/dev/null
cmake --build "$root/build" -j "$(nproc)"

if [[ -x "$root/build/hushwick" ]]; then
  exec "$root/build/hushwick" "$@"
fi

# The tray program is not built yet: show what exists, the icon in every state.
echo "The tray program is not there yet; drawing the menu-bar icon in every state instead."
out="$root/out/icons"
"$root/build/hushwick-icons" "$out"
echo "Icons written to $out:"
ls "$out"
