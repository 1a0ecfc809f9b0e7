#!/usr/bin/env bash
# Makes the mkfs_*.sparse seeds of corpus/: volumes of mkfs.fat at FAT12/16/32 with several
# cluster sizes and FAT counts, a folder tree and three files copied on by mtools, kept in
# the sparse form of fuzz_body.cpp (only the sectors that are not zero).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1
echo hello > "$tmp/h.txt"
head -c 3000 /dev/urandom > "$tmp/r.bin"
while read -r name size opts; do
    img="$tmp/$name.img"
    truncate -s "$size" "$img"
    mkfs.fat $opts "$img" >/dev/null
    mmd -i "$img" ::DIR1 ::DIR1/SUB
    mcopy -i "$img" "$tmp/h.txt" ::HELLO.TXT
    mcopy -i "$img" "$tmp/r.bin" ::DIR1/R.BIN
    mcopy -i "$img" "$tmp/h.txt" ::DIR1/SUB/H2.TXT
    python3 - "$img" "$out/mkfs_$name.sparse" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(b'FKSP' + struct.pack('<I', len(data) // 512))
for i in range(len(data) // 512):
    s = data[i * 512:(i + 1) * 512]
    if any(s):
        out += struct.pack('<I', i) + s
open(sys.argv[2], 'wb').write(out)
PY
done <<'LIST'
f12_c1 1M -F 12 -s 1 -n SEED12
f12_c4 2M -F 12 -s 4 -f 2
f12_c64 8M -F 12 -s 16
f16_c1 3M -F 16 -s 1 -f 1
f16_c8 20M -F 16 -s 8
f32_c1 40M -F 32 -s 1 -n SEED32
f32_c8 300M -F 32 -s 8 -f 1
LIST
