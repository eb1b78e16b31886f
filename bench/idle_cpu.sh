#!/usr/bin/env bash
# idle_cpu.sh - the CPU the game takes where the player waits: its launcher
# window left alone, the game playing, the frozen save-state menu (F11) and
# the rewind strip (F12), each measured for the same span of time.
#
#   bash bench/idle_cpu.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR (default: build) must hold the game (bin/hollowmere), the
# stand-in title (title/hollowmere_standin.sfc) and the key tool the host
# tests type with (bin/tolvane_xkeys, built with test_host). A copy of the
# game runs in a temporary folder, in a window of an Xvfb server of its own
# (Debian xvfb; the script starts one when DISPLAY is not set), with SDL's
# dummy audio driver. For each state it prints the CPU seconds the game's
# process took (user and system, from /proc) over SECONDS (default 10) of
# wall time, and that as a share of one core.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
span=${2:-10}
game="$build/bin/hollowmere"
xkeys="$build/bin/tolvane_xkeys"
rom="$build/title/hollowmere_standin.sfc"
for f in "$game" "$xkeys" "$rom"; do
  [ -e "$f" ] || { echo "idle_cpu: $f is not built (cmake --build $build --target hollowmere test_host)" >&2; exit 1; }
done

if [ -z "${IDLE_CPU_INSIDE:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "idle_cpu: xvfb-run is not installed (Debian xvfb)" >&2; exit 1; }
  IDLE_CPU_INSIDE=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$0" "$build" "$span"
fi

work=$(mktemp -d)
pid=
# A copy of the game, so that what it writes beside itself stays in the
# temporary folder.
mkdir -p "$work/bin"
cp "$game" "$work/bin/hollowmere"
game="$work/bin/hollowmere"
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
tick=$(getconf CLK_TCK)

# The process's user + system time in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Waits up to a minute for a line of the log.
logged() {
  local i=0
  until grep -q "$1" "$work/log.txt" || [ $i -ge 600 ]; do
    kill -0 "$pid" 2>/dev/null || { echo "idle_cpu: the game ended:" >&2; cat "$work/log.txt" >&2; exit 1; }
    sleep 0.1
    i=$((i + 1))
  done
  [ $i -lt 600 ] || { echo "idle_cpu: no '$1' in the log" >&2; cat "$work/log.txt" >&2; exit 1; }
}

# Settles for a second, then prints the CPU the game takes over the span.
measure() {
  sleep 1
  local a b
  a=$(ticks "$pid")
  sleep "$span"
  b=$(ticks "$pid")
  awk -v name="$1" -v t=$((b - a)) -v hz="$tick" -v s="$span" \
    'BEGIN { printf "%-22s %6.2f CPU-s over %s s (%3.0f%% of a core)\n", name, t / hz, s, 100 * t / hz / s }'
}

start() {
  : > "$work/log.txt"
  (cd "$work" && exec "$game" --config "$work/config.ini" "$@" >> "$work/log.txt" 2>&1) &
  pid=$!
}

stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# The launcher window, opened with no ROM and then left alone.
rm -f "$work/config.ini"
start --launcher
logged 'window open'
measure "launcher window idle"
stop

# The game playing, then its two frozen screens.
printf '[Graphics]\nWindowSize = 512x448\n' > "$work/config.ini"
start --no-launcher "$rom"
logged 'first frame simulated'
sleep 2
measure "game playing"
"$xkeys" 'Hollowmere Recompiled' F11
logged 'save-state browser OPEN'
measure "F11 menu (frozen)"
"$xkeys" 'Hollowmere Recompiled' Escape
sleep 1
"$xkeys" 'Hollowmere Recompiled' F12
logged 'rewind filmstrip OPEN'
measure "rewind strip"
stop
