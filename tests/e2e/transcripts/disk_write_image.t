# "bw" writes the working buffer into the card; the image file on the host holds the bytes:
# sector 7 from one "bw", sectors 64 to 95 from a 32-sector one, nothing in between.
#! run: truncate -s 64M {card}
#! sim: --card {card}
#! after: {python} -c "import sys; d=open(sys.argv[1],\"rb\").read(); assert d[7*512:8*512]==b\"DK\"+b\"\\x5a\"*510; assert d[64*512:96*512]==b\"\\x5a\"*16384; assert d[8*512:64*512]==bytes(56*512)" {card}
>di 0
rc=0
>bf 0x5A
>be 0 0x44 0x4B
>bw 0 7
rc=0
>bf 0x15A
>bw 0 64 32
rc=0
>