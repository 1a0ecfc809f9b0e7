#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing: all of
# them, or with --run only those the simulator's run needs. apt's package lists
# are brought up to date first (a new machine may never have had them); root
# installs directly, another user through sudo.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
only_run=0
[ "${1:-}" = "--run" ] && only_run=1

wanted=()
while read -r name tag _; do
    case "$name" in ''|'#'*) continue ;; esac
    [ "$only_run" = 1 ] && [ "${tag:-}" != run ] && continue
    wanted+=("$name")
done < "$here/packages.txt"

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "setup: this set-up needs Debian (apt-get, dpkg); install by hand: ${wanted[*]}" >&2
    exit 1
fi
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: missing packages: ${missing[*]}" >&2
        echo "setup: installing them needs root; run as root: apt-get update && apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
