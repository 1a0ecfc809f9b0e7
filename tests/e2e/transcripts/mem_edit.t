# Fill and edit: "mf" stores the low byte of its value, "me" stores the low
# 1, 2 or 4 bytes of each value; without values an edit mode offers one item
# after the other: an empty line skips it, a line that is not a number gets
# the same prompt again, "." ends the mode. Missing arguments do nothing.
# The AHB SRAM bank holds nothing of the firmware's, so its contents are the
# same on every build of it.
#! sim: --no-card
>mf 0x2007C000 0x1FF 3
>md 0x2007C000 4
2007C000: FF FF FF 00 ....
>mf 0x2007C000 0x41
>mf 0x2007C000
>mf
>md 0x2007C000 4
2007C000: FF FF FF 00 ....
>mew 0x2007C010 1 2
>mdw 0x2007C010 2
2007C010: 00000001 00000002
>meh 0x2007C020 0xABCD 0x12 x 0x77
>mdh 0x2007C020 3
2007C020: ABCD 0012 0000
>me
>mew
>me 0x2007C030
2007C030 0x00-|>0x41
2007C031 0x00-|>
2007C032 0x00-|>zz
2007C032 0x00-|>0x343
2007C033 0x00-|>.
>md 0x2007C030 4
2007C030: 41 00 43 00 A.C.
>mew 0x2007C040
2007C040 0x00000000-|>0x11223344
2007C044 0x00000000-|>-1
2007C048 0x00000000-|>.
>meh 0x2007C042
2007C042 0x1122-|>0xBEEF
2007C044 0xFFFF-|>.
>mdw 0x2007C040 2
2007C040: BEEF3344 FFFFFFFF
>mdb 0x2007C040
2007C040: 44 33 EF BE FF FF FF FF 00 00 00 00 00 00 00 00 D3..............
2007C050: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C060: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C070: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C080: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C090: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C0A0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
2007C0B0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
>
