# Open, seek, dump and read a 40-byte file opened for reading: the seek stops
# at the end, the dump goes in 16-byte pieces labelled with file offsets and
# ends at the end of the file, writing and truncating are denied.
#! run: printf 'The quick brown fox jumps over the lazy.' > {tmp}/DATA.BIN
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i {card} {tmp}/DATA.BIN ::DATA.BIN
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
#! after: MTOOLS_SKIP_CHECK=1 mtype -i {card} ::DATA.BIN | cmp - {tmp}/DATA.BIN
>fi 0
rc=0 FR_OK
>fo 1 NOPE.BIN
rc=4 FR_NO_FILE
>fo 1 DATA.BIN
rc=0 FR_OK
>fe 100
rc=0 FR_OK
fptr=40(0x28)
>fd 16
>fe 0
rc=0 FR_OK
fptr=0(0x0)
>fd 20
00000000: 54 68 65 20 71 75 69 63 6B 20 62 72 6F 77 6E 20 The quick brown 
00000010: 66 6F 78 20 fox 
>fe 0
rc=0 FR_OK
fptr=0(0x0)
>fd 100
00000000: 54 68 65 20 71 75 69 63 6B 20 62 72 6F 77 6E 20 The quick brown 
00000010: 66 6F 78 20 6A 75 6D 70 73 20 6F 76 65 72 20 74 fox jumps over t
00000020: 68 65 20 6C 61 7A 79 2E he lazy.
>fe 7
rc=0 FR_OK
fptr=7(0x7)
>fd -1
00000007: 63 6B 20 62 72 6F 77 6E 20 66 6F 78 20 6A 75 6D ck brown fox jum
00000017: 70 73 20 6F 76 65 72 20 74 68 65 20 6C 61 7A 79 ps over the lazy
00000027: 2E .
>fe 0
rc=0 FR_OK
fptr=0(0x0)
>fz 512
blen=512
>fd 0x12
00000000: 54 68 65 20 71 75 69 63 6B 20 62 72 6F 77 6E 20 The quick brown 
00000010: 66 6F fo
>fr 0
0 bytes read with 0 kB/sec.
>fv
rc=7 FR_DENIED
>fw 100 0x41
rc=7 FR_DENIED
0 bytes written with 0 kB/sec.
>fc
rc=0 FR_OK
>fc
rc=9 FR_INVALID_OBJECT
>fd 16
rc=9 FR_INVALID_OBJECT
>
