# The census path lives in Line: a tree 28 directories deep (names of 8
# letters) just fits when the walk starts from an empty path; one level more,
# or a longer start ("0:"), and the walk stops with FR_NOT_ENOUGH_CORE instead
# of writing past Line. An empty path walks the current directory, naming its
# sub-directories relative to it.
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null
#! run: export MTOOLS_SKIP_CHECK=1; p=; for i in $(seq 28); do p=$p/ABCDEFGH; mmd -i {card} ::$p || exit 1; done; printf 'hi\n' > {tmp}/X.TXT && mcopy -i {card} {tmp}/X.TXT ::$p/X.TXT
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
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
...1 files, 3 bytes.
28 folders.
65390 KB total disk space.
65332 KB available.
>fs 0:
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
...rc=17 FR_NOT_ENOUGH_CORE
>fg ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH
rc=0 FR_OK
>fq
0:/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH
>fk ABCDEFGH
rc=0 FR_OK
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
...1 files, 3 bytes.
1 folders.
65390 KB total disk space.
65330 KB available.
>fg /
rc=0 FR_OK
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
...rc=17 FR_NOT_ENOUGH_CORE
>