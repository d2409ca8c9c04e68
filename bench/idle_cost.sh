#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the tray program costs while nothing happens: the real hushwick in a private session of
# its own (session bus, a "system" bus with a mock UPower that knows the headset's battery, the
# accessibility bus, a PulseAudio server with the headset's virtual source plugged in and nothing
# recording from it, a mock tray watcher), left alone outside a call.
#
#   bench/idle_cost.sh [PROGRAM] [SECONDS]      (defaults: build-perf/hushwick, 60)
#   IDLE_COST_SETTLE=N   seconds after start-up before measuring (default 30)
#   IDLE_COST_POKE=1     presses the headset's mute button once half-way through each window, to
#                        show that every count sees what the press makes the program do
#
# Two runs of the program, each measured over SECONDS after its first IDLE_COST_SETTLE seconds,
# so that no instrument adds to what it measures:
#  1. as it runs for a user: processor time (schedstat of every thread, in ns), wake-ups
#     (voluntary context switches of every thread; involuntary ones are shown beside them) and
#     resident memory;
#  2. under `strace --seccomp-bpf`, which stops the program only at the system calls it traces:
#     every message the program sends on any socket (sendmsg, sendto, sendmmsg, write, writev on a
#     socket: every bus connection, peer-to-peer connection and the sound server), with the
#     process at the other end of each.
# Threads that start and end inside a window (a battery reading) take their context switches
# and schedstat time with them; the whole-process tick count (/proc/PID/stat) still holds
# their processor time and is shown too.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-perf/hushwick}")"
seconds="${2:-60}"
settle="${IDLE_COST_SETTLE:-30}"
[[ -x "$program" ]] || { echo "no program at $program (build the hushwick target)" >&2; exit 1; }
for tool in dbus-daemon dbus-send pulseaudio pactl strace ss /usr/libexec/at-spi-bus-launcher; do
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
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus"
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
system_name_owner() {
  dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner "string:$1" | tr -d ' '
}

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  > "$dir/dbus.log" 2>&1 &
pids+=($!)
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SYSTEM_BUS_ADDRESS" \
  > "$dir/system_dbus.log" 2>&1 &
pids+=($!)
wait_for test -S "$dir/bus"
wait_for test -S "$dir/system_bus"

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

# UPower with the headset's battery, as a laptop with a Bluetooth headset has it.
/usr/bin/python3 -m dbusmock --system --template upower > "$dir/upower.log" 2>&1 &
pids+=($!)
wait_for system_name_owner org.freedesktop.UPower
dbus-send --system --print-reply --dest=org.freedesktop.UPower /org/freedesktop/UPower \
  org.freedesktop.DBus.Mock.AddDischargingBattery string:headset_jabra \
  'string:Jabra Speak2 75' double:80 int64:36000 > /dev/null

# A tray watcher that takes the item's registration, as a panel's does.
/usr/bin/python3 -m dbusmock --session org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher > "$dir/watcher.log" 2>&1 &
pids+=($!)
wait_for name_owner org.kde.StatusNotifierWatcher
dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.freedesktop.DBus.Mock.AddMethod string:org.kde.StatusNotifierWatcher \
  string:RegisterStatusNotifierItem string:s string: string: > /dev/null

# Waits out the settling time, then the window (pressing the button half-way if asked).
idle_window() {
  sleep "$settle"
  window_start=$(date +%s.%N)
  "$@"
  if [[ "${IDLE_COST_POKE:-}" == 1 ]]; then
    sleep $((seconds / 2))
    pactl set-source-volume jabra_in 0
    sleep $((seconds - seconds / 2))
    pactl set-source-volume jabra_in 100%
  else
    sleep "$seconds"
  fi
  window_end=$(date +%s.%N)
}

stop_program() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
}

# --- Run 1: processor time, wake-ups and memory, with nothing attached to the program.
"$program" > "$dir/hushwick.log" 2>&1 &
hushwick=$!
pids+=("$hushwick")
wait_for name_owner "org.kde.StatusNotifierItem-$hushwick-1"

schedstat_ns() { cat /proc/"$hushwick"/task/*/schedstat | awk '{ ns += $1 } END { print ns }'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$hushwick/stat"; }
switches() {
  cat /proc/"$hushwick"/task/*/status | awk '/^voluntary_ctxt_switches/ { v += $2 }
    /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v, n }'
}
threads() { ls /proc/"$hushwick"/task | wc -l; }
take_before() {
  before_ns=$(schedstat_ns)
  before_ticks=$(ticks)
  read -r before_voluntary before_involuntary < <(switches)
}
idle_window take_before
after_ns=$(schedstat_ns)
after_ticks=$(ticks)
read -r after_voluntary after_involuntary < <(switches)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$hushwick/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$hushwick/status")
thread_count=$(threads)
hz=$(getconf CLK_TCK)
stop_program "$hushwick"

# --- Run 2: every message sent on a socket, counted by strace stopping at those calls alone.
strace -f --seccomp-bpf -qq -ttt -yy -e signal=none \
  -e trace=sendmsg,sendto,sendmmsg,write,writev -o "$dir/strace.log" \
  "$program" > "$dir/hushwick-traced.log" 2>&1 &
tracer=$!
pids+=("$tracer")
# strace may start a short-lived child of its own first (its seccomp probe): the program is the
# child that runs the program's file.
traced_child() {
  local child
  for child in $(cat "/proc/$tracer/task/$tracer/children" 2> /dev/null); do
    [[ "$(readlink "/proc/$child/exe" 2> /dev/null)" == "$program" ]] && { echo "$child"; return 0; }
  done
  return 1
}
wait_for traced_child
traced=$(traced_child)
wait_for name_owner "org.kde.StatusNotifierItem-$traced-1"
idle_window true
# Who is at the other end of each of the program's sockets, while they are still open.
ss -xpn > "$dir/sockets.txt" 2> /dev/null || true
stop_program "$traced"
wait "$tracer" 2> /dev/null || true

# One line per call: "<pid> <time> <call>(<fd><TYPE:[inode->peer]>, ...". Calls on sockets only;
# an interrupted call counts once, at its start.
awk -v from="$window_start" -v to="$window_end" '
  $2 >= from && $2 <= to && $3 !~ /^<\.\.\./ && match($3, /^[a-z]+\([0-9]+<(UNIX|UNIX-STREAM|UNIX-DGRAM|TCP|TCPv6|UDP|UDPv6|NETLINK|socket)[^>]*>/) {
    print
  }' "$dir/strace.log" > "$dir/socket_sends.log"
messages=$(wc -l < "$dir/socket_sends.log")
wakeup_writes=$(awk -v from="$window_start" -v to="$window_end" \
  '$2 >= from && $2 <= to && $3 ~ /eventfd|pipe:/' "$dir/strace.log" | wc -l)

awk -v ns=$((after_ns - before_ns)) -v t=$((after_ticks - before_ticks)) -v hz="$hz" \
  -v s="$seconds" -v settle="$settle" -v threads="$thread_count" \
  -v v=$((after_voluntary - before_voluntary)) -v n=$((after_involuntary - before_involuntary)) \
  -v m="$messages" -v w="$wakeup_writes" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "idle for %d s outside a call, from %d s after start-up\n", s, settle
  printf "cpu_time_ms %.2f (schedstat, live threads); %d ms in ticks (whole process)\n", ns / 1e6, t * 1000 / hz
  printf "cpu_share_of_one_core_percent %.4f\n", ns / 1e7 / s
  printf "wakeups_per_second %.2f (voluntary %d; involuntary %d; %d threads)\n", v / s, v, n, threads
  printf "socket_messages_sent %d (eventfd and pipe writes inside the process: %d)\n", m, w
  printf "vm_rss_mb %.1f (peak %.1f)\n", rss / 1024, hwm / 1024
}'
if ((messages > 0)); then
  echo "messages sent, by the process at the other end:"
  # The program's socket inode -> its peer's inode; the peer's line in ss names its process.
  sed -E 's/^[0-9]+ +[0-9.]+ ([a-z]+)\([0-9]+<[A-Z-]+:\[([0-9]+)->([0-9]+)\].*$/\1 \3/' \
    "$dir/socket_sends.log" | while read -r call peer; do
    owner=$(awk -v p="$peer" -v d="$dir/" '$6 == p {
        match($0, /users:\(\("[^"]+"/); name = substr($0, RSTART + 9, RLENGTH - 10)
        path = $5; sub(d, "", path); if (path != "*") name = name " (" path ")"
        print name; exit }' "$dir/sockets.txt")
    echo "$call ${owner:-unknown}"
  done | sort | uniq -c
  echo "first of them:"
  head -10 "$dir/socket_sends.log" | cut -c1-200
fi
