#!/usr/bin/env bash
# What the tray program costs while nothing happens: the real hushwick in a private session of
# its own (session bus, accessibility bus, a PulseAudio server with the headset's virtual source
# plugged in and nothing recording from it, a mock tray watcher), left alone for a while.
#
#   bench/idle_cost.sh [PROGRAM] [SECONDS]      (defaults: build-perf/hushwick, 60)
#   IDLE_COST_POKE=1 bench/idle_cost.sh ...      presses the headset's mute button once half-way,
#                                                to show that the count sees what the tray sends
#
# Reports the processor time it used (as a share of one core), its wake-ups per second
# (voluntary context switches of all its threads), the D-Bus messages it sent after its first
# second (everything from its connection, counted by dbus-monitor), and its resident memory.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-perf/hushwick}")"
seconds="${2:-60}"
[[ -x "$program" ]] || { echo "no program at $program (build the hushwick target)" >&2; exit 1; }
for tool in dbus-daemon dbus-monitor dbus-send pulseaudio pactl /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" > /dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import dbusmock' 2> /dev/null || { echo "python3-dbusmock is not installed" >&2; exit 1; }

dir="$(mktemp -d /tmp/hushwick-idle-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# Everything points at the folder: the user's own session is never touched.
mkdir -p "$dir/runtime" "$dir/home" "$dir/config" "$dir/pulse"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" XDG_CONFIG_HOME="$dir/config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
export PULSE_SERVER="unix:$dir/pulse/native"
unset DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS JOURNAL_STREAM

# Waits until `$@` succeeds, at most 10 s.
wait_for() {
  for _ in $(seq 200); do "$@" > /dev/null 2>&1 && return 0; sleep 0.05; done
  echo "gave up waiting for: $*" >&2
  return 1
}
name_owner() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner "string:$1" | tr -d ' '
}

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  > "$dir/dbus.log" 2>&1 &
pids+=($!)
wait_for test -S "$dir/bus"

pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no \
  --realtime=no --high-priority=no \
  "--load=module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
  '--load=module-null-sink sink_name=jabra_out sink_properties=device.description="Jabra\ Speak2\ 75"' \
  '--load=module-null-source source_name=jabra_in description="Jabra Speak2 75"' \
  > "$dir/pulse.log" 2>&1 &
pids+=($!)
wait_for pactl info

/usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 > "$dir/a11y.log" 2>&1 &
pids+=($!)
wait_for name_owner org.a11y.Bus

# A tray watcher that takes the item's registration, as a panel's does.
/usr/bin/python3 -m dbusmock --session org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher > "$dir/watcher.log" 2>&1 &
pids+=($!)
wait_for name_owner org.kde.StatusNotifierWatcher
dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.freedesktop.DBus.Mock.AddMethod string:org.kde.StatusNotifierWatcher \
  string:RegisterStatusNotifierItem string:s string: string: > /dev/null

"$program" > "$dir/hushwick.log" 2>&1 &
hushwick=$!
pids+=("$hushwick")
wait_for name_owner "org.kde.StatusNotifierItem-$hushwick-1"
sender="$(name_owner "org.kde.StatusNotifierItem-$hushwick-1")"
sleep 1

# Every message from the program's connection from here on: one line per message header.
dbus-monitor --session "sender='$sender'" > "$dir/monitor.log" 2>&1 &
monitor=$!
pids+=("$monitor")
# The monitor's own greeting (NameAcquired and the like) is addressed to it, not from the
# program; wait until it is listening before counting starts.
wait_for grep -q . "$dir/monitor.log"

ticks() { awk '{ print $14 + $15 }' "/proc/$hushwick/stat"; }
switches() {
  cat /proc/"$hushwick"/task/*/status | awk '/^voluntary_ctxt_switches/ { v += $2 }
    /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v, n }'
}
before_ticks=$(ticks)
read -r before_voluntary before_involuntary < <(switches)
before_monitor=$(grep -cE '^(signal|method call|method return|error) ' "$dir/monitor.log" || true)
if [[ "${IDLE_COST_POKE:-}" == 1 ]]; then
  sleep $((seconds / 2))
  pactl set-source-volume jabra_in 0
  sleep $((seconds - seconds / 2))
else
  sleep "$seconds"
fi
after_ticks=$(ticks)
read -r after_voluntary after_involuntary < <(switches)
after_monitor=$(grep -cE '^(signal|method call|method return|error) ' "$dir/monitor.log" || true)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$hushwick/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$hushwick/status")
hz=$(getconf CLK_TCK)

awk -v t=$((after_ticks - before_ticks)) -v hz="$hz" -v s="$seconds" \
  -v v=$((after_voluntary - before_voluntary)) -v n=$((after_involuntary - before_involuntary)) \
  -v m=$((after_monitor - before_monitor)) -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "idle for %d s outside a call\n", s
  printf "cpu_time_ms %.0f\ncpu_share_of_one_core_percent %.4f\n", t * 1000 / hz, t * 100 / hz / s
  printf "wakeups_per_second %.2f (voluntary %d, involuntary %d)\n", (v + n) / s, v, n
  printf "dbus_messages_sent_after_first_second %d\n", m
  printf "vm_rss_mb %.1f (peak %.1f)\n", rss / 1024, hwm / 1024
}'
if [[ $((after_monitor - before_monitor)) -gt 0 ]]; then
  echo "messages sent:"
  grep -E '^(signal|method call|method return|error) ' "$dir/monitor.log" | tail -n +$((before_monitor + 1)) | head -20
fi
