# "p" uses File[0], the object of "fo": a file left open there for writing
# is closed first, so the size that "fe" gave it reaches the card; afterwards
# no file is open.
#! run: {bin}/tools/card/lpc1768-card new {card} --size 16M
#! run: sox -n -r 8000 -b 8 -c 1 {tmp}/m8_8k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m8_8k.wav M8_8K.WAV
# "fq" mounts the volume; the line after it starts with a blank and so does
# nothing: it takes what pipe mode types ahead while the card powers up, which
# the player would take for a key.
#! sim: --card {card}
>fi 0
rc=0 FR_OK
>fq
0:/
> the card is powered and mounted; typed-ahead bytes end in this line
>fo 10 DATA.BIN
rc=0 FR_OK
>fe 300
rc=0 FR_OK
fptr=300(0x12C)
>p M8_8K.WAV
**** WAV Player ****
IART=
INAM=
Sample=8.0kHz/8bit/Mono
Length=0:00

>fc
rc=9 FR_INVALID_OBJECT
>fo 1 DATA.BIN
rc=0 FR_OK
>fe 100000
rc=0 FR_OK
fptr=300(0x12C)
>fc
rc=0 FR_OK
>
