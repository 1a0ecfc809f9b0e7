# "fm" formats only when the answer begins with an upper-case Y; the kit checks
# drive, rule and cluster size after the answer (19 has no name). Rule 0 puts
# the volume in a partition at sector 63, rule 1 on the whole card; a csize of
# 65536 keeps only its low 16 bits (automatic), 512 gives one sector per
# cluster, whose kilobyte figures still count. The serial number is the time
# of formatting.
#! run: truncate -s 64M {card}
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fl
rc=13 FR_NO_FILE_SYSTEM
>fm 0 0 0
The volume will be formatted. Are you sure? (Y/n)=|>y
>fm 0 0 0
The volume will be formatted. Are you sure? (Y/n)=|>
>fl
rc=13 FR_NO_FILE_SYSTEM
>fm 0 2 0
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=19 FR_
>fm 0 0 3
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=19 FR_
>fm 1 0 0
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=11 FR_INVALID_DRIVE
>t 2012 5 17 13 45 30
2012/5/17 13:45:30
>fm 0 0 0
The volume will be formatted. Are you sure? (Y/n)=|>Yes
rc=0 FR_OK
>fs
FAT type = FAT16
Bytes/Cluster = 2048
Number of FATs = 1
Root DIR entries = 512
Sectors/FAT = 928
Number of clusters = 32512
Volume start (lba) = 63
FAT start (lba) = 64
DIR start (lba,clustor) = 992
Data start (lba) = 1024

No volume label
Volume S/N is 40B1-6DAF
...0 files, 0 bytes.
0 folders.
65024 KB total disk space.
65024 KB available.
>fl
   0 File(s),         0 bytes total
   0 Dir(s),   66584576 bytes free
>fm 0 1 65536
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=0 FR_OK
>fs
FAT type = FAT16
Bytes/Cluster = 2048
Number of FATs = 1
Root DIR entries = 512
Sectors/FAT = 991
Number of clusters = 32512
Volume start (lba) = 0
FAT start (lba) = 1
DIR start (lba,clustor) = 992
Data start (lba) = 1024

No volume label
Volume S/N is 40B1-6DAF
...0 files, 0 bytes.
0 folders.
65024 KB total disk space.
65024 KB available.
>fm 0 1 512
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=0 FR_OK
>fs
FAT type = FAT32
Bytes/Cluster = 512
Number of FATs = 1
Root DIR entries = 0
Sectors/FAT = 1024
Number of clusters = 129024
Volume start (lba) = 0
FAT start (lba) = 1024
DIR start (lba,clustor) = 2
Data start (lba) = 2048

No volume label
Volume S/N is 40B1-6DAF
...0 files, 0 bytes.
0 folders.
64512 KB total disk space.
64511 KB available.
>