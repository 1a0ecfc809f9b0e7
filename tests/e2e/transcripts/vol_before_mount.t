# Before "fi" no work area is registered: whatever names a path or the volume
# is not enabled, drive 0 can still be made current, and no file can be open.
#! sim: --no-card
>fl
rc=12 FR_NOT_ENABLED
>fs
rc=12 FR_NOT_ENABLED
>fk DIR1
rc=12 FR_NOT_ENABLED
>fg DIR1
rc=12 FR_NOT_ENABLED
>fq
rc=12 FR_NOT_ENABLED
>fb LABEL
rc=12 FR_NOT_ENABLED
>fj 0
rc=0 FR_OK
>fj 1
rc=11 FR_INVALID_DRIVE
>fo 1 DATA.BIN
rc=12 FR_NOT_ENABLED
>fc
rc=9 FR_INVALID_OBJECT
>fe 100
rc=9 FR_INVALID_OBJECT
>fd 16
rc=9 FR_INVALID_OBJECT
>fv
rc=9 FR_INVALID_OBJECT
>fr 100
rc=9 FR_INVALID_OBJECT
0 bytes read with 0 kB/sec.
>fw 100 0x41
rc=9 FR_INVALID_OBJECT
0 bytes written with 0 kB/sec.
>fm 0 0 0
The volume will be formatted. Are you sure? (Y/n)=|>Y
rc=12 FR_NOT_ENABLED
>
