#!/usr/bin/env bash
# Installs what the tests need, builds the host tree (simulator, tools, tests,
# benchmarks and the ARM image) and runs every test; then the host tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
"$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLPC_BUILD_FIRMWARE=ON -DLPC_WERROR=ON
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

if [ "${LPC_SKIP_SANITIZERS:-0}" != 1 ]; then
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DLPC_SANITIZE=ON -DLPC_BUILD_FIRMWARE=OFF
    cmake --build "$root/build-asan" -j "$jobs"
    (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -LE nosan)
fi
