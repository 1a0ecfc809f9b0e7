# An empty root lists only the totals; "fs" shows the parameters of the volume
# that mkfs.fat made and a census of nothing ("\r" puts the totals over "...").
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fl
   0 File(s),         0 bytes total
   0 Dir(s),   66959360 bytes free
>fs
FAT type = FAT16
Bytes/Cluster = 2048
Number of FATs = 2
Root DIR entries = 512
Sectors/FAT = 128
Number of clusters = 32695
Volume start (lba) = 0
FAT start (lba) = 4
DIR start (lba,clustor) = 260
Data start (lba) = 292

No volume label
Volume S/N is 1234-ABCD
...0 files, 0 bytes.
0 folders.
65390 KB total disk space.
65390 KB available.
>fq
0:/
>
