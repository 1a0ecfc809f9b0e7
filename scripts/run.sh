#!/usr/bin/env bash
# Builds the simulator and starts it on the default sample card (made on first run).
# Extra arguments go to lpc1768-sim, e.g. scripts/run.sh --pty
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs" --target lpc1768-sim lpc1768-card >/dev/null
state="$root/build/board"
mkdir -p "$state"
card="$state/card.img"
if [ ! -f "$card" ]; then
    "$root/build/tools/card/lpc1768-card" sample "$card"
fi
clock=()
# a new board's battery clock starts at the host's local time
[ -f "$state/rtc.state" ] || clock=(--rtc-set "$(date '+%Y-%m-%d %H:%M:%S')")
exec "$root/build/sim/app/lpc1768-sim" --card "$card" --rtc "$state/rtc.state" --lcd "$state/lcd.png" "${clock[@]}" "$@"
