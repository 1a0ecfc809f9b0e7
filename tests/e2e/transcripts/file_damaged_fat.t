# A volume whose FAT calls the first cluster of folder DIR free: the kit knows
# from the root directory it has just read that an entry starts there, so the
# write stops with FR_INT_ERR instead of handing the folder's cluster to the
# new file, and the folder's contents survive (read back once the FAT entry is
# mended).
#! run: mkfs.fat -a -C -F 16 -R 1 -f 1 {card} 16384 >/dev/null && mmd -i {card} ::DIR && echo kept > {tmp}/x.txt && mcopy -i {card} {tmp}/x.txt ::DIR/X.TXT && printf '\000\000' | dd of={card} bs=1 seek=516 conv=notrunc status=none
#! sim: --card {card}
#! after: printf '\377\377' | dd of={card} bs=1 seek=516 conv=notrunc status=none && mcopy -n -i {card} ::DIR/X.TXT {tmp}/x.back && cmp {tmp}/x.back {tmp}/x.txt
>fi 0
rc=0 FR_OK
>fo 0x0A NEW.BIN
rc=0 FR_OK
>fw 4096 0x61
rc=2 FR_INT_ERR
0 bytes written with 0 kB/sec.
>fc
rc=0 FR_OK
>
