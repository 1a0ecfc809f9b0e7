# The sound heard at the board's output while an 8-bit stereo sweep made by sox
# plays matches the source: duration, channels in their places, and the
# signal-to-noise ratio; the time line overwrites itself each second.
#! run: {bin}/tools/card/lpc1768-card new {card} --size 16M
#! run: sox -n -r 44100 -b 8 -c 2 {tmp}/sweep.wav synth 2.5 sine 100-8000 sine 8000-100 gain -2 && {bin}/tools/card/lpc1768-card put {card} {tmp}/sweep.wav SWEEP.WAV
#! after: {python} {src}/tests/e2e/transcripts/play_chunks.py compare {tmp}/sweep.wav {tmp}/heard.wav
# "fq" mounts the volume; the line after it starts with a blank and so does
# nothing: it takes what pipe mode types ahead while the card powers up, which
# the player would take for a key.
#! sim: --card {card} --audio {tmp}/heard.wav
>fi 0
rc=0 FR_OK
>fq
0:/
> the card is powered and mounted; typed-ahead bytes end in this line
>p SWEEP.WAV
**** WAV Player ****
IART=
INAM=
Sample=44.1kHz/8bit/Stereo
Length=0:02
Time=0:00Time=0:01Time=0:02
>
