# A FAT12 volume with one sector per cluster: "fs" still counts its kilobytes
# (clusters times sectors per cluster, halved), and shows the label and
# serial number that mkfs.fat gave it.
#! run: mkfs.fat -C -F 12 -s 1 -i 0BADF00D -n SMALL {card} 2048 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
>fi 0
rc=0 FR_OK
>fs
FAT type = FAT12
Bytes/Cluster = 512
Number of FATs = 2
Root DIR entries = 512
Sectors/FAT = 12
Number of clusters = 4039
Volume start (lba) = 0
FAT start (lba) = 1
DIR start (lba,clustor) = 25
Data start (lba) = 57

Volume name is SMALL
Volume S/N is 0BAD-F00D
...0 files, 0 bytes.
0 folders.
2019 KB total disk space.
2019 KB available.
>fl
   0 File(s),         0 bytes total
   0 Dir(s),    2067968 bytes free
>
