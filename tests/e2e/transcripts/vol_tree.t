# The current directory: "fg" moves it, "fq" shows it, relative names and the
# census start there ("fs" walks the current directory's own sub-directories,
# which the root does not have); "fn" renames and moves, "fu" deletes.
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fk DIR1
rc=0 FR_OK
>fk DIR1
rc=8 FR_EXIST
>fk NODIR/SUB
rc=5 FR_NO_PATH
>fg DIR1
rc=0 FR_OK
>fq
0:/DIR1
>fk SUB
rc=0 FR_OK
>fg SUB
rc=0 FR_OK
>fq
0:/DIR1/SUB
>fo 0x0A A.TXT
rc=0 FR_OK
>fc
rc=0 FR_OK
>fg ..
rc=0 FR_OK
>fq
0:/DIR1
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
...1 files, 0 bytes.
1 folders.
65390 KB total disk space.
65386 KB available.
>fn SUB/A.TXT /B.TXT
rc=0 FR_OK
>fg /
rc=0 FR_OK
>fq
0:/
>fl
D---- 2012/05/17 13:45         0  DIR1          
----A 2012/05/17 13:45         0  B.TXT         
   1 File(s),         0 bytes total
   1 Dir(s),   66955264 bytes free
>fu DIR1
rc=7 FR_DENIED
>fu DIR1/SUB
rc=0 FR_OK
>fu DIR1
rc=0 FR_OK
>fu B.TXT
rc=0 FR_OK
>fu B.TXT
rc=4 FR_NO_FILE
>fg NODIR
rc=5 FR_NO_PATH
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
>
