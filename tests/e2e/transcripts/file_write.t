# Files open for writing: a seek past the end extends the file, "fv" cuts it
# at the file pointer, the open modes create, refuse and empty. "fx" from a
# missing source creates nothing; from an empty one it makes an empty copy
# and leaves no file open; a bad destination closes the source again.
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fo 0x12 EXT.BIN
rc=0 FR_OK
>fe 1000
rc=0 FR_OK
fptr=1000(0x3E8)
>fc
rc=0 FR_OK
>fo 0x03 EXT.BIN
rc=0 FR_OK
>fe 300
rc=0 FR_OK
fptr=300(0x12C)
>fv
rc=0 FR_OK
>fd 16
>fc
rc=0 FR_OK
>fl
----A 2012/05/17 13:45       300  EXT.BIN       
   1 File(s),       300 bytes total
   0 Dir(s),   66957312 bytes free
>fo 0x06 EXT.BIN
rc=8 FR_EXIST
>fo 0x0A EXT.BIN
rc=0 FR_OK
>fc
rc=0 FR_OK
>fx NOPE.TXT B.TXT
Opening "NOPE.TXT"
rc=4 FR_NO_FILE
>fl
----A 2012/05/17 13:45         0  EXT.BIN       
   1 File(s),         0 bytes total
   0 Dir(s),   66959360 bytes free
>fx EXT.BIN B.TXT
Opening "EXT.BIN"
Creating "B.TXT"
Copying file...
0 bytes copied with 0 kB/sec.
>fc
rc=9 FR_INVALID_OBJECT
>fx EXT.BIN NODIR/C.TXT
Opening "EXT.BIN"
Creating "NODIR/C.TXT"
rc=5 FR_NO_PATH
>fc
rc=9 FR_INVALID_OBJECT
>fl
----A 2012/05/17 13:45         0  EXT.BIN       
----A 2012/05/17 13:45         0  B.TXT         
   2 File(s),         0 bytes total
   0 Dir(s),   66959360 bytes free
>
