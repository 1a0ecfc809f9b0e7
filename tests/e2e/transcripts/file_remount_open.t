# Registering the volume again while File[0] holds unwritten data closes the
# file first (the result is not printed): the data reach the card instead of
# being dropped with the old mount.
#! run: mkfs.fat -C -F 12 {card} 1024 >/dev/null
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fo 0x0A A.BIN
rc=0 FR_OK
>fw 5000 0x61
5000 bytes written with 2500 kB/sec.
>fi 0
rc=0 FR_OK
>fc
rc=9 FR_INVALID_OBJECT
>fl
----A 2012/05/17 13:45      5000  A.BIN         
   1 File(s),      5000 bytes total
   0 Dir(s),    1021952 bytes free
>
