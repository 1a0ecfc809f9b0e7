# Two playbacks at different rates land in one --audio file at its one rate:
# each part keeps its pitch and its length (a file written at the first
# playback's rate would play the second one six times too slow).
#! run: {bin}/tools/card/lpc1768-card new {card} --size 16M
#! run: sox -n -r 8000 -b 16 -c 2 {tmp}/low.wav synth 1 sine 440 gain -3 && {bin}/tools/card/lpc1768-card put {card} {tmp}/low.wav LOW.WAV
#! run: sox -n -r 48000 -b 16 -c 2 {tmp}/high.wav synth 1 sine 1000 gain -3 && {bin}/tools/card/lpc1768-card put {card} {tmp}/high.wav HIGH.WAV
#! after: {python} {src}/tests/e2e/transcripts/play_chunks.py tones {tmp}/heard.wav 440:1 1000:1
# The board's frame clock makes 48 kHz into 25 MHz / 520 = 48077 Hz: the second part is 0.16 % sharp.
#! sim: --card {card} --audio {tmp}/heard.wav
>fi 0
rc=0 FR_OK
>fq
0:/
> the card is powered and mounted; typed-ahead bytes end in this line
>p LOW.WAV
**** WAV Player ****
IART=
INAM=
Sample=8.0kHz/16bit/Stereo
Length=0:01
Time=0:00
>p HIGH.WAV
**** WAV Player ****
IART=
INAM=
Sample=48.0kHz/16bit/Stereo
Length=0:01
Time=0:00
>
