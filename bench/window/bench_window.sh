#!/usr/bin/env bash
# What the live window costs a console run in pipe mode: "?" commands for N seconds
# of virtual time (help text at the console's line rate), as x real time (virtual
# seconds per wall-clock second, the median of R runs), without --window and with it
# on a virtual X server of the script's own; with --before BUILD, the run without
# --window of another build tree beside it.
#
#   bench/window/bench_window.sh [--build BUILD] [--before BUILD] [--seconds N] [--runs R]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../../build" before="" seconds=60 runs=5
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --before) before="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--build BUILD] [--before BUILD] [--seconds N] [--runs R]" >&2; exit 2 ;;
    esac
done
work="$(mktemp -d)"
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
yes '?' | head -n 100000 > "$work/in" || true

# Median wall-clock seconds of one command line over the runs (the run stops at the time limit, status 4).
median_wall() {
    local times=() t0 t1 status
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        set +e
        env "$@" --no-card --quiet --max-seconds "$seconds" < "$work/in" > /dev/null 2> "$work/err"
        status=$?
        set -e
        t1=$(date +%s%N)
        if [ "$status" != 4 ]; then
            echo "bench_window: $* ended with status $status: $(cat "$work/err")" >&2
            exit 1
        fi
        times+=("$(( (t1 - t0) / 1000 ))")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

row() {  # label, then the command line
    local label="$1" us
    shift
    us=$(median_wall "$@")
    awk -v l="$label" -v us="$us" -v s="$seconds" 'BEGIN { printf "%-34s %8.3f s %8.1f x real time\n", l, us / 1e6, s / (us / 1e6) }'
}

echo "console run of $seconds s of virtual time, median of $runs runs"
[ -n "$before" ] && row "before: no window" "$before/sim/app/lpc1768-sim"
row "no window" "$build/sim/app/lpc1768-sim"
if command -v Xvfb > /dev/null; then
    exec 5> "$work/display"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    exec 5>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    display=":$(head -1 "$work/display")"
    row "--window (scale 2)" DISPLAY="$display" "$build/sim/app/lpc1768-sim" --window
    row "--window --window-scale 8" DISPLAY="$display" "$build/sim/app/lpc1768-sim" --window --window-scale 8
else
    echo "no Xvfb: the runs with --window are left out"
fi
