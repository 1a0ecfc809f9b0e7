# Listing lines: README.TXT of 1234 bytes with only the archive bit, dated
# 2012-05-17 13:45; a sub-directory lists with "D" and size 0, and inside it
# "." and ".." count as directories. Attributes show as DRHSA letters.
#! run: head -c 1234 /dev/zero > {tmp}/README.TXT && TZ=UTC touch -d "2012-05-17 13:45:12" {tmp}/README.TXT
#! run: mkfs.fat -C -F 16 -i 1234ABCD {card} 65536 >/dev/null && TZ=UTC MTOOLS_SKIP_CHECK=1 mcopy -m -i {card} {tmp}/README.TXT ::README.TXT
#! sim: --card {card} --rtc-set "2012-05-17 13:45:30"
#! after: fsck.fat -n {card} >/dev/null
>fi 0
rc=0 FR_OK
>fl
----A 2012/05/17 13:45      1234  README.TXT    
   1 File(s),      1234 bytes total
   0 Dir(s),   66957312 bytes free
>fk DIR1
rc=0 FR_OK
>fl
----A 2012/05/17 13:45      1234  README.TXT    
D---- 2012/05/17 13:45         0  DIR1          
   1 File(s),      1234 bytes total
   1 Dir(s),   66955264 bytes free
>fl DIR1
D---- 2012/05/17 13:45         0  .             
D---- 2012/05/17 13:45         0  ..            
   0 File(s),         0 bytes total
   2 Dir(s),   66955264 bytes free
>fl NODIR
rc=5 FR_NO_PATH
>fa 1 1 README.TXT
rc=0 FR_OK
>fa 0x06 0x06 DIR1
rc=0 FR_OK
>fl
-R--A 2012/05/17 13:45      1234  README.TXT    
D-HS- 2012/05/17 13:45         0  DIR1          
   1 File(s),      1234 bytes total
   1 Dir(s),   66955264 bytes free
>fa 0 0x3F README.TXT
rc=0 FR_OK
>fa 0 0x06 DIR1
rc=0 FR_OK
>fl
----- 2012/05/17 13:45      1234  README.TXT    
D---- 2012/05/17 13:45         0  DIR1          
   1 File(s),      1234 bytes total
   1 Dir(s),   66955264 bytes free
>
