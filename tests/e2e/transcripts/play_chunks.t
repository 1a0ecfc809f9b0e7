# The chunk walk on files made by sox and given more chunks: artist and title
# of a LIST/INFO chunk, a fact chunk, an artist that fills all 64 bytes of its
# field (cut at 63 characters); refused: an extra chunk, u-law, the extensible
# format sox writes for 24 bits; at 96 kHz the two information lines, then nothing.
#! run: {bin}/tools/card/lpc1768-card new {card} --size 16M
#! run: sox -n -r 22050 -b 16 -c 2 {tmp}/tags.wav synth 0.5 sine 440 && {python} {src}/tests/e2e/transcripts/play_chunks.py splice {tmp}/tags.wav {tmp}/tags.wav.x --info "Some Artist" "A Title" && mv {tmp}/tags.wav.x {tmp}/tags.wav && {bin}/tools/card/lpc1768-card put {card} {tmp}/tags.wav TAGS.WAV
#! run: sox -n -r 22050 -b 16 -c 2 {tmp}/fact.wav synth 0.5 sine 440 && {python} {src}/tests/e2e/transcripts/play_chunks.py splice {tmp}/fact.wav {tmp}/fact.wav.x --fact && mv {tmp}/fact.wav.x {tmp}/fact.wav && {bin}/tools/card/lpc1768-card put {card} {tmp}/fact.wav FACT.WAV
#! run: sox -n -r 8000 -b 8 -c 1 {tmp}/both.wav synth 0.5 sine 440 && {python} {src}/tests/e2e/transcripts/play_chunks.py splice {tmp}/both.wav {tmp}/both.wav.x --fact --info Band Song && mv {tmp}/both.wav.x {tmp}/both.wav && {bin}/tools/card/lpc1768-card put {card} {tmp}/both.wav BOTH.WAV
#! run: sox -n -r 22050 -b 16 -c 2 {tmp}/full.wav synth 0.5 sine 440 && {python} {src}/tests/e2e/transcripts/play_chunks.py splice {tmp}/full.wav {tmp}/full.wav.x --bare --info AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA Short && mv {tmp}/full.wav.x {tmp}/full.wav && {bin}/tools/card/lpc1768-card put {card} {tmp}/full.wav FULL.WAV
#! run: sox -n -r 22050 -b 16 -c 2 {tmp}/cue.wav synth 0.5 sine 440 && {python} {src}/tests/e2e/transcripts/play_chunks.py splice {tmp}/cue.wav {tmp}/cue.wav.x --extra cue && mv {tmp}/cue.wav.x {tmp}/cue.wav && {bin}/tools/card/lpc1768-card put {card} {tmp}/cue.wav CUE.WAV
#! run: sox -n -r 8000 -e u-law -c 1 {tmp}/ulaw.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/ulaw.wav ULAW.WAV
#! run: sox -n -r 48000 -b 24 -c 2 {tmp}/b24.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/b24.wav B24.WAV
#! run: sox -n -r 96000 -b 16 -c 2 {tmp}/r96k.wav synth 0.5 sine 440 && {bin}/tools/card/lpc1768-card put {card} {tmp}/r96k.wav R96K.WAV
# "fq" mounts the volume; the line after it starts with a blank and so does
# nothing: it takes what pipe mode types ahead while the card powers up, which
# the player would take for a key.
#! sim: --card {card}
>fi 0
rc=0 FR_OK
>fq
0:/
> the card is powered and mounted; typed-ahead bytes end in this line
>p TAGS.WAV
**** WAV Player ****
IART=Some Artist
INAM=A Title
Sample=22.0kHz/16bit/Stereo
Length=0:00

>p FACT.WAV
**** WAV Player ****
IART=
INAM=
Sample=22.0kHz/16bit/Stereo
Length=0:00

>p BOTH.WAV
**** WAV Player ****
IART=Band
INAM=Song
Sample=8.0kHz/8bit/Mono
Length=0:00

>p FULL.WAV
**** WAV Player ****
IART=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
INAM=Short
Sample=22.0kHz/16bit/Stereo
Length=0:00

>p CUE.WAV
**** WAV Player ****
>p ULAW.WAV
**** WAV Player ****
>p B24.WAV
**** WAV Player ****
>p R96K.WAV
**** WAV Player ****
IART=
INAM=
Sample=96.0kHz/16bit/Stereo
Length=0:00
>
