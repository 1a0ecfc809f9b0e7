# "fi" only records the work area, so drive 0 registers without a card; the
# first access then finds the drive not ready. Drive 1 does not exist.
#! sim: --no-card
>fi
>fi 1
rc=11 FR_INVALID_DRIVE
>fi 0
rc=0 FR_OK
>fl
rc=3 FR_NOT_READY
>fs
rc=3 FR_NOT_READY
>fq
rc=3 FR_NOT_READY
>fk DIR1
rc=3 FR_NOT_READY
>fo 1 DATA.BIN
rc=3 FR_NOT_READY
>fx A.TXT B.TXT
Opening "A.TXT"
rc=3 FR_NOT_READY
>
