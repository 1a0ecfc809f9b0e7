# A byte-addressed SD version 2 card of 1966080 sectors (CSD v1: READ_BL_LEN 9, C_SIZE_MULT 7,
# C_SIZE 3839): media type 4, erase block from AU_SIZE 9.
#! run: truncate -s 1006632960 {card}
#! sim: --card {card} --card-type sdsc
>ds 0
>di 0
rc=0
>ds 0
Drive size: 1966080 sectors
Block size: 8192 sectors
Media type: 4
CSD:
00000000: 00 0E 00 32 5B 59 83 BF F6 DB FF 80 0A 40 00 55 ...2[Y.......@.U
CID:
00000000: 7A 4C 50 53 49 4D 53 43 10 20 26 12 22 01 AC F1 zLPSIMSC. &."...
OCR:
00000000: 80 FF 80 00 ....
SD Status:
00000000: 00 00 00 00 00 00 00 00 02 00 90 00 01 04 00 00 ................
00000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
00000030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>