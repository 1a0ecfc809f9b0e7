# A file copied onto itself: the destination is the source's own entry, which
# creating it would empty before it is read (on a nearly full volume the copy
# then ends short). The copy is refused before the destination is opened,
# whatever the spelling of the name, and the file stays as it was.
#! run: mkfs.fat -C -F 12 {card} 1024 >/dev/null && yes 0123456789ABCDEF | head -c 600000 > {tmp}/rand.bin && touch -d "2012-05-17 13:45" {tmp}/rand.bin && mcopy -m -i {card} {tmp}/rand.bin ::RAND.BIN
#! sim: --card {card}
#! after: mcopy -n -i {card} ::RAND.BIN {tmp}/back.bin && cmp {tmp}/back.bin {tmp}/rand.bin && fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fx RAND.BIN RAND.BIN
Opening "RAND.BIN"
Creating "RAND.BIN"
rc=7 FR_DENIED
>fx RAND.BIN ./rand.bin
Opening "RAND.BIN"
Creating "./rand.bin"
rc=7 FR_DENIED
>fc
rc=9 FR_INVALID_OBJECT
>fl
----A 2012/05/17 13:45    600000  RAND.BIN      
   1 File(s),    600000 bytes total
   0 Dir(s),     428032 bytes free
>
