# Missing or malformed arguments print nothing; "fz" shows the chunk length
# and keeps it unless given 1 to 16384; "fr 0" touches no file.
#! sim: --no-card
>fz
blen=16384
>fz 0
blen=16384
>fz -5
blen=16384
>fz 16385
blen=16384
>fz abc
blen=16384
>fz 512
blen=512
>fz 16384
blen=16384
>fz1
blen=1
>fr 0
0 bytes read with 0 kB/sec.
>fo
>fe
>fe x
>fd
>fr
>fw 100
>fa 1
>ft 2012 5 17 13 45
>fn OLD.TXT
>fx A.TXT
>fm 0 0
>fi
>fj
>fh
>fp
>fy
>ff
>fA
>f?
>
