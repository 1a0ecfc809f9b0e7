# --card-size leaves an image that exists as it is.
#! run: truncate -s 1M {card}
#! sim: --card {card} --card-size 64M
#! after: test "$(stat -c %s {card})" = 1048576
>di 0
rc=0
>ds 0
Drive size: 2048 sectors
Block size: 1024 sectors
Media type: 12
CSD:
00000000: 40 0E 00 32 5B 59 00 00 00 01 7F 80 0A 40 00 57 @..2[Y.......@.W
CID:
00000000: 7A 4C 50 53 49 4D 48 43 10 20 26 12 22 01 AC 47 zLPSIMHC. &."..G
OCR:
00000000: C0 FF 80 00 ....
SD Status:
00000000: 00 00 00 00 00 00 00 00 02 00 60 00 01 04 00 00 ..........`.....
00000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>