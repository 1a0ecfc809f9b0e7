#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan, coverage of the firmware and the
# FAT kit) and runs each for SECONDS (default 3600), one process per target, working
# corpora and findings under ${FUZZ_OUT:-/tmp}/fuzz-<target>/. Findings go into
# tests/fuzz/<target>/regressions/ by hand, under a name that says what broke.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      targets: fatkit wav cmdline
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-3600}"
shift || true
targets=("${@:-fatkit wav cmdline}")
read -r -a targets <<< "${targets[*]}"
out="${FUZZ_OUT:-/tmp}"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLPC_SANITIZE=ON -DLPC_FUZZ=ON -DLPC_BUILD_FIRMWARE=OFF >/dev/null
for t in "${targets[@]}"; do
    cmake --build "$build" --target "${t}_fuzz" -j "$(nproc)"
done
declare -A max_len=([fatkit]=140000 [wav]=16384 [cmdline]=1024)
for t in "${targets[@]}"; do
    dir="$out/fuzz-$t"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp -n "$root/tests/fuzz/$t/corpus/"* "$dir/corpus/"
    dict=()
    [ -f "$root/tests/fuzz/$t/commands.dict" ] && dict=(-dict="$root/tests/fuzz/$t/commands.dict")
    (cd "$dir" && exec "$build/tests/fuzz/$t/${t}_fuzz" -max_total_time="$secs" -max_len="${max_len[$t]}" \
        -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$dir/artifacts/" corpus >"$dir/log" 2>&1) &
done
wait
for t in "${targets[@]}"; do
    echo "== $t"; grep -E "^#[0-9]+ +DONE|^stat::" "$out/fuzz-$t/log" || tail -3 "$out/fuzz-$t/log"
    ls "$out/fuzz-$t/artifacts"
done
