# Deleting the file that File[0] holds with unwritten data closes it first:
# its clusters are freed with it instead of being lost. Deleting another file
# leaves File[0] open, and what it holds reaches the card at "fc".
#! run: mkfs.fat -C -F 12 {card} 1024 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fo 0x0A A.BIN
rc=0 FR_OK
>fw 5000 0x61
5000 bytes written with 2500 kB/sec.
>fu a.bin
rc=0 FR_OK
>fc
rc=9 FR_INVALID_OBJECT
>fo 0x0A B.BIN
rc=0 FR_OK
>fc
rc=0 FR_OK
>fo 0x0A A.BIN
rc=0 FR_OK
>fw 5000 0x61
5000 bytes written with 2500 kB/sec.
>fu B.BIN
rc=0 FR_OK
>fc
rc=0 FR_OK
>fl
----A 2012/05/17 13:45      5000  A.BIN         
   1 File(s),      5000 bytes total
   0 Dir(s),    1021952 bytes free
>
