# An SDHC card of 15523840 sectors (CSD v2, C_SIZE 15159): block addressing, media type 12;
# before "di" the status shows nothing.
#! run: truncate -s 7948206080 {card}
#! sim: --card {card}
>ds 0
>di 0
rc=0
>ds 0
Drive size: 15523840 sectors
Block size: 8192 sectors
Media type: 12
CSD:
00000000: 40 0E 00 32 5B 59 00 00 3B 37 7F 80 0A 40 00 67 @..2[Y..;7...@.g
CID:
00000000: 7A 4C 50 53 49 4D 48 43 10 20 26 12 22 01 AC 47 zLPSIMHC. &."..G
OCR:
00000000: C0 FF 80 00 ....
SD Status:
00000000: 00 00 00 00 00 00 00 00 02 00 90 00 01 04 00 00 ................
00000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>