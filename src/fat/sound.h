// Sound: PCM frames from a byte ring played on two complementary PWM1 pairs
// (left PWM1.1/PWM1.2 on P2.0/P2.1, right PWM1.3/PWM1.4 on P2.2/P2.3) at the
// sampling rate of TIMER3, and the RIFF-WAVE player that streams a file into it.
#pragma once
#include <stdint.h>

#include "fatkit.h"

// The sound FIFO. The producer fills mode, buff and sz_buff, calls
// sound_start, then adds bytes and raises ct with interrupts masked; the
// TIMER3 handler takes one frame per interrupt.
struct WAVFIFO {
    uint32_t mode;           // bit 0: stereo (left first); bit 1: 16-bit signed, else 8-bit unsigned
    volatile uint32_t ri;    // read index in bytes; written by the handler only
    volatile uint32_t wi;    // zeroed by sound_start; the producer keeps its own write position
    volatile uint32_t ct;    // bytes stored and not yet played
    uint8_t* buff;           // ring storage, owned by the caller
    uint32_t sz_buff;        // ring size: a power of two and a multiple of 4
};

// The control block of the running playback, null when none runs.
extern WAVFIFO* volatile WavFifo;

// Starts playback at fs Hz (8000..48000): 1. Any other rate: 0, and nothing,
// not even *fcb, is touched. fcb must stay valid until sound_stop returns.
int sound_start(WAVFIFO* fcb, uint32_t fs);
// Stops output and powers TIMER3 and PWM1 down.
void sound_stop(void);
extern "C" void TIMER3_IRQHandler(void);

// Plays the RIFF-WAVE file open in fp (at its start) through work, a ring of
// sz_work bytes (a power of two, at least 1024). Prints the title line, the
// tags and format, and the elapsed time. Returns -1 when the file is not
// playable, else the key that stopped playback (0: the data ran out or a read
// came back short). The file is left open.
int load_wav(FIL* fp, const char* title, void* work, uint32_t sz_work);
