# An MMC version 3 card: refuses ACMD41, starts with CMD1; media type 1, erase block from the
# CSD's erase groups; no SD status; erasing is for SD cards only (rc=1), flushing works.
#! run: truncate -s 64M {card}
#! sim: --card {card} --card-type mmc
>di 0
rc=0
>ds 0
Drive size: 131072 sectors
Block size: 512 sectors
Media type: 1
CSD:
00000000: 8C 0E 00 2A 0F 59 83 FF F6 D9 BF E0 0A 40 00 69 ...*.Y.......@.i
CID:
00000000: 7A 4C 50 53 49 4D 4D 43 33 30 20 26 12 22 CF 8D zLPSIMMC30 &."..
OCR:
00000000: 80 FF 80 00 ....
>dce 0 1 2
rc=1
>dcs 0
rc=0
>