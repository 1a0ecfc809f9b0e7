# Memory dumps: 128 bytes' worth by default, lines of 16 bytes labelled with
# the address of their first item, a short last line, nothing for a count of
# 0 or less or without an address; items of 2 and 4 bytes are single
# little-endian accesses, aligned or not. The character after "md" is the
# width, taken blindly ("md1..." reads the address after the "1"). Last, the
# power the firmware gave the peripherals, as a word, as bytes, as a half-word.
# The AHB SRAM bank holds nothing of the firmware's, so its contents are the
# same on every build of it.
#! sim: --no-card
>mew 0x2007C000 0x64636261 0x12345678
>md 0x2007C000
2007C000: 61 62 63 64 78 56 34 12 00 00 00 00 00 00 00 00 abcdxV4.........
2007C010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C040: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C050: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C060: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C070: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>mdw 0x2007C000 5
2007C000: 64636261 12345678 00000000 00000000
2007C010: 00000000
>mdh 0x2007C000
2007C000: 6261 6463 5678 1234 0000 0000 0000 0000
2007C010: 0000 0000 0000 0000 0000 0000 0000 0000
2007C020: 0000 0000 0000 0000 0000 0000 0000 0000
2007C030: 0000 0000 0000 0000 0000 0000 0000 0000
2007C040: 0000 0000 0000 0000 0000 0000 0000 0000
2007C050: 0000 0000 0000 0000 0000 0000 0000 0000
2007C060: 0000 0000 0000 0000 0000 0000 0000 0000
2007C070: 0000 0000 0000 0000 0000 0000 0000 0000
>mdb 0x2007C002 3
2007C002: 63 64 78 cdx
>mdw 0x2007C001 1
2007C001: 78646362
>mdh 0x2007C003 1
2007C003: 7864
>md 0x2007C000 0
>mdw 0x2007C000 0
>mdh 0x2007C000 -3
>md
>md 
>mdw zz
>md10x2007C004 4
2007C004: 78 56 34 12 xV4.
>mdw 0x400FC0C4 1
400FC0C4: 042887DE
>mdb 0x400FC0C4 4
400FC0C4: DE 87 28 04 ..(.
>mdh 0x400FC0C6 1
400FC0C6: 0428
>
