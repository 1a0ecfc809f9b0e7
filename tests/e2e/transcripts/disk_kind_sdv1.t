# An SD version 1 card: CMD8 is illegal, ACMD41 works; media type 2, erase block from the
# CSD's SECTOR_SIZE; its SD status has no allocation unit.
#! run: truncate -s 64M {card}
#! sim: --card {card} --card-type sdv1
>di 0
rc=0
>ds 0
Drive size: 131072 sectors
Block size: 128 sectors
Media type: 2
CSD:
00000000: 00 0E 00 32 5B 59 83 FF F6 D9 FF 80 0A 40 00 E7 ...2[Y.......@..
CID:
00000000: 7A 4C 50 53 49 4D 56 31 10 20 26 12 22 01 AC F5 zLPSIMV1. &."...
OCR:
00000000: 80 FF 80 00 ....
SD Status:
00000000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>