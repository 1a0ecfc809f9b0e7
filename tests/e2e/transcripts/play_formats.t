# "p" plays the PCM files that sox makes at each rate and format the player
# takes, half a second each (so no time line), and answers a missing or an
# empty name with the result of opening it.
#! run: {bin}/tools/card/lpc1768-card new {card} --size 16M
#! run: sox -n -r 8000 -b 8 -c 1 {tmp}/m8_8k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m8_8k.wav M8_8K.WAV
#! run: sox -n -r 8000 -b 16 -c 2 {tmp}/s16_8k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/s16_8k.wav S16_8K.WAV
#! run: sox -n -r 11025 -b 8 -c 2 {tmp}/s8_11k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/s8_11k.wav S8_11K.WAV
#! run: sox -n -r 11025 -b 16 -c 1 {tmp}/m16_11k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m16_11k.wav M16_11K.WAV
#! run: sox -n -r 22050 -b 16 -c 1 {tmp}/m16_22k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m16_22k.wav M16_22K.WAV
#! run: sox -n -r 22050 -b 8 -c 2 {tmp}/s8_22k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/s8_22k.wav S8_22K.WAV
#! run: sox -n -r 44100 -b 16 -c 2 {tmp}/s16_44k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/s16_44k.wav S16_44K.WAV
#! run: sox -n -r 44100 -b 8 -c 1 {tmp}/m8_44k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m8_44k.wav M8_44K.WAV
#! run: sox -n -r 48000 -b 16 -c 2 {tmp}/s16_48k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/s16_48k.wav S16_48K.WAV
#! run: sox -n -r 48000 -b 8 -c 1 {tmp}/m8_48k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/m8_48k.wav M8_48K.WAV
# "fq" mounts the volume; the line after it starts with a blank and so does
# nothing: it takes what pipe mode types ahead while the card powers up, which
# the player would take for a key.
#! sim: --card {card}
>fi 0
rc=0 FR_OK
>fq
0:/
> the card is powered and mounted; typed-ahead bytes end in this line
>p M8_8K.WAV
**** WAV Player ****
IART=
INAM=
Sample=8.0kHz/8bit/Mono
Length=0:00

>p S16_8K.WAV
**** WAV Player ****
IART=
INAM=
Sample=8.0kHz/16bit/Stereo
Length=0:00

>p S8_11K.WAV
**** WAV Player ****
IART=
INAM=
Sample=11.0kHz/8bit/Stereo
Length=0:00

>p M16_11K.WAV
**** WAV Player ****
IART=
INAM=
Sample=11.0kHz/16bit/Mono
Length=0:00

>p M16_22K.WAV
**** WAV Player ****
IART=
INAM=
Sample=22.0kHz/16bit/Mono
Length=0:00

>p S8_22K.WAV
**** WAV Player ****
IART=
INAM=
Sample=22.0kHz/8bit/Stereo
Length=0:00

>p S16_44K.WAV
**** WAV Player ****
IART=
INAM=
Sample=44.1kHz/16bit/Stereo
Length=0:00

>p M8_44K.WAV
**** WAV Player ****
IART=
INAM=
Sample=44.1kHz/8bit/Mono
Length=0:00

>p S16_48K.WAV
**** WAV Player ****
IART=
INAM=
Sample=48.0kHz/16bit/Stereo
Length=0:00

>p M8_48K.WAV
**** WAV Player ****
IART=
INAM=
Sample=48.0kHz/8bit/Mono
Length=0:00

>p NOPE.WAV
rc=4 FR_NO_FILE
>p
rc=6 FR_INVALID_NAME
>
