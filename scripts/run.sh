#!/usr/bin/env bash
# Installs what the run needs, builds the simulator and starts it on the default
# sample card (made on the first run), with the board's clock and LCD snapshot
# kept in build/board/. Extra arguments go to lpc1768-sim, e.g. scripts/run.sh --pty;
# --card IMG or --no-card, --rtc FILE, --rtc-set and --lcd FILE take the place of
# the defaults.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
# standard output is the board's console: the set-up's words go to stderr
"$root/scripts/setup.sh" --run >&2

given() {
    local name="$1" a
    shift
    for a in "$@"; do [ "$a" = "$name" ] && return 0; done
    return 1
}

build="$root/build"
log="$build/run-build.log"
mkdir -p "$build"
echo "run: building the simulator… (the first build takes a minute; messages in $log)" >&2
# cmake's "[ 42%]" lines become one progress line on a terminal
progress() {
    local line
    while IFS= read -r line; do
        printf '%s\n' "$line" >> "$log"
        if [ -t 2 ] && [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then printf '\rrun: %3s %%' "${BASH_REMATCH[1]}" >&2; fi
    done
    [ -t 2 ] && printf '\r\033[K' >&2
    return 0
}
: > "$log"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$jobs" --target lpc1768-sim lpc1768-card; } 2>&1 | progress; then
    echo "run: the build failed:" >&2
    if grep -qE "error|Error" "$log"; then grep -E -B2 -A6 "error|Error" "$log" | head -80 >&2; else tail -40 "$log" >&2; fi
    echo "run: all of it is in $log" >&2
    exit 1
fi

defaults=()
state="$build/board"
mkdir -p "$state"
if ! given --card "$@" && ! given --no-card "$@"; then
    card="$state/card.img"
    [ -f "$card" ] || "$build/tools/card/lpc1768-card" sample "$card"
    defaults+=(--card "$card")
fi
if ! given --rtc "$@"; then
    defaults+=(--rtc "$state/rtc.state")
    # a new board's battery clock starts at the host's local time
    if [ ! -s "$state/rtc.state" ] && ! given --rtc-set "$@"; then
        defaults+=(--rtc-set "$(date '+%Y-%m-%d %H:%M:%S')")
    fi
fi
given --lcd "$@" || defaults+=(--lcd "$state/lcd.png")
exec "$build/sim/app/lpc1768-sim" "${defaults[@]}" "$@"
