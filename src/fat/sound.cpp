// Sound output engine and RIFF-WAVE player.
#include "fat/sound.h"

#include "LPC17xx.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"

namespace {

constexpr uint32_t F_CCLK = 100000000;
constexpr uint32_t F_PCLK_PWM1 = F_CCLK / 1;
constexpr uint32_t F_PCLK_T3 = F_CCLK / 4;
constexpr uint32_t PCLKDIV_PWM1 = PCLKDIV_1;
constexpr uint32_t PCLKDIV_T3 = PCLKDIV_4;

constexpr uint32_t FS_MIN = 8000;   // sampling rates the engine plays
constexpr uint32_t FS_MAX = 48000;
constexpr uint32_t PWM_PERIOD = 256;  // counts: 100 MHz / 256 = 390.625 kHz carrier
static_assert(F_PCLK_PWM1 / PWM_PERIOD == 390625, "the carrier lies far above the audio band");

constexpr uint32_t PWM_OUT_PINS = 4;  // P2.0..P2.3 carry PWM1.1..PWM1.4 (function 1)
constexpr uint32_t PWMENA1_4 = 0x1E00;  // outputs 1..4 on, all single edge
constexpr uint32_t LER_MR0_4 = 0x1F;

// Sets the two-bit PINSEL4 field of P2.pin to func.
void p2_func(uint32_t pin, uint32_t func) {
    PINSEL4 = (PINSEL4 & ~(3u << (2 * pin))) | func << (2 * pin);
}

// Reads a little-endian field byte by byte, independent of alignment.
uint32_t ld_word(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t ld_dword(const uint8_t* p) { return ld_word(p) | ld_word(p + 2) << 16; }

// File offset n bytes past the read position. A size that runs past 4 GiB ends at the
// largest offset: wrapping round would seek back and walk the same chunk for ever.
uint32_t past(const FIL* fp, uint32_t n) { return fp->fptr + n < fp->fptr ? 0xFFFFFFFFu : fp->fptr + n; }

constexpr uint32_t FCC(char c1, char c2, char c3, char c4) {
    return static_cast<uint32_t>(static_cast<uint8_t>(c1)) | static_cast<uint32_t>(static_cast<uint8_t>(c2)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c3)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(c4)) << 24;
}
static_assert(FCC('R', 'I', 'F', 'F') == 0x46464952, "chunk identifiers are little-endian words");

constexpr uint32_t TAG_SIZE = 64;      // the IART and INAM fields
constexpr uint32_t FMT_MAX = 1000;     // largest "fmt " body read into the work area
constexpr uint32_t FMT_MIN = 16;

}  // namespace

WAVFIFO* volatile WavFifo;

int sound_start(WAVFIFO* fcb, uint32_t fs) {
    if (fs < FS_MIN || fs > FS_MAX) return 0;
    fcb->ri = 0;
    fcb->wi = 0;
    fcb->ct = 0;
    WavFifo = fcb;

    PCONP |= PCPWM1;
    PCLKSEL0 = (PCLKSEL0 & ~(3u << PCLK_PWM1)) | PCLKDIV_PWM1 << PCLK_PWM1;
    PWM1TCR = 2;  // counter held in reset, PWM mode off: match writes are in force at once
    PWM1MCR = 2;  // reset on MR0
    PWM1MR0 = PWM_PERIOD - 1;
    PWM1MR1 = PWM_PERIOD / 2;  // both pairs balanced: silence
    PWM1MR2 = PWM_PERIOD / 2;
    PWM1MR3 = PWM_PERIOD / 2;
    PWM1MR4 = PWM_PERIOD / 2;
    PWM1PCR = PWMENA1_4;
    PWM1TCR = 9;  // counting, PWM mode: later match changes go through LER
    for (uint32_t pin = 0; pin < PWM_OUT_PINS; pin++) p2_func(pin, 1);

    PCONP |= PCTIM3;
    PCLKSEL1 = (PCLKSEL1 & ~(3u << PCLK_TIMER3)) | PCLKDIV_T3 << PCLK_TIMER3;
    T3TCR = 2;
    T3MR0 = F_PCLK_T3 / fs - 1;
    T3MCR = 3;  // interrupt and reset on MR0
    T3TCR = 1;
    NVIC_EnableIRQ(TIMER3_IRQn);
    NVIC_SetPriority(TIMER3_IRQn, 0);
    return 1;
}

extern "C" void TIMER3_IRQHandler(void) {
    T3IR = T3IR;  // clear every pending flag
    WAVFIFO* const fcb = WavFifo;
    if (!fcb) return;
    const uint32_t ct = fcb->ct, ri = fcb->ri;
    const uint8_t* const p = fcb->buff + ri;
    uint32_t a1, a2, n;
    switch (fcb->mode) {
    case 0:  // mono, 8-bit
        n = 1;
        if (ct < n) return;
        a1 = a2 = static_cast<uint32_t>(p[0]) << 8;
        break;
    case 1:  // stereo, 8-bit
        n = 2;
        if (ct < n) return;
        a1 = static_cast<uint32_t>(p[0]) << 8;
        a2 = static_cast<uint32_t>(p[1]) << 8;
        break;
    case 2:  // mono, 16-bit
        n = 2;
        if (ct < n) return;
        a1 = a2 = (static_cast<uint32_t>(p[1]) << 8 | p[0]) ^ 0x8000;
        break;
    default:  // stereo, 16-bit
        n = 4;
        if (ct < n) return;  // underrun: the outputs hold the last level
        a1 = (static_cast<uint32_t>(p[1]) << 8 | p[0]) ^ 0x8000;
        a2 = (static_cast<uint32_t>(p[3]) << 8 | p[2]) ^ 0x8000;
        break;
    }
    fcb->ct = ct - n;
    fcb->ri = (ri + n) & (fcb->sz_buff - 1);

    // 9-bit level per channel as the difference of a complementary pair;
    // 511 would make the complement wrap.
    a1 >>= 7;
    if (a1 == 511) a1 = 510;
    a2 >>= 7;
    if (a2 == 511) a2 = 510;
    PWM1MR1 = a1 / 2;
    PWM1MR2 = PWM_PERIOD - 1 - a1 / 2 - (a1 & 1);
    PWM1MR3 = a2 / 2;
    PWM1MR4 = PWM_PERIOD - 1 - a2 / 2 - (a2 & 1);
    PWM1LER = LER_MR0_4;  // in force from the next PWM period
}

void sound_stop(void) {
    PWM1TCR = 0;
    PCONP &= ~PCPWM1;
    for (uint32_t pin = 0; pin < PWM_OUT_PINS; pin++) p2_func(pin, 0);
    T3TCR = 0;
    NVIC_DisableIRQ(TIMER3_IRQn);
    PCONP &= ~PCTIM3;
    WavFifo = nullptr;
}

int load_wav(FIL* fp, const char* title, void* work, uint32_t sz_work) {
    uint8_t* const buf = static_cast<uint8_t*>(work);
    char art[TAG_SIZE], nam[TAG_SIZE];
    UINT br;

    xprintf("**** %s ****\n", title);
    if (f_read(fp, buf, 12, &br) != FR_OK || br != 12) return -1;
    if (ld_dword(buf) != FCC('R', 'I', 'F', 'F') || ld_dword(buf + 8) != FCC('W', 'A', 'V', 'E')) return -1;
    const uint32_t eof = ld_dword(buf + 4) + 8;
    for (uint32_t i = 0; i < TAG_SIZE; i++) art[i] = nam[i] = 0;
    uint32_t md = 0, fsmp = 0, wsmp = 0, offw = 0, szwav = 0;

    while (fp->fptr < eof) {
        if (f_read(fp, buf, 8, &br) != FR_OK || br != 8) return -1;
        uint32_t sz = (ld_dword(buf + 4) + 1) & ~1u;
        switch (ld_dword(buf)) {
        case FCC('f', 'm', 't', ' '):
            if (sz > FMT_MAX || sz < FMT_MIN) return -1;
            if (f_read(fp, buf, sz, &br) != FR_OK || br != sz) return -1;
            if (ld_word(buf) != 1) return -1;  // integer PCM only
            if (ld_word(buf + 2) == 2) {
                md = 1;
                wsmp = 2;
            } else {
                md = 0;
                wsmp = 1;
            }
            if (ld_word(buf + 14) == 16) {
                md |= 2;
                wsmp <<= 1;
            }
            fsmp = ld_dword(buf + 4);
            break;
        case FCC('f', 'a', 'c', 't'):
            f_lseek(fp, past(fp, sz));
            break;
        case FCC('d', 'a', 't', 'a'):
            offw = fp->fptr;
            szwav = sz;
            f_lseek(fp, past(fp, sz));
            break;
        case FCC('L', 'I', 'S', 'T'):
            sz = past(fp, sz);  // the list's end
            if (f_read(fp, buf, 4, &br) != FR_OK || br != 4) return -1;
            if (ld_dword(buf) == FCC('I', 'N', 'F', 'O')) {
                while (fp->fptr < sz) {
                    if (f_read(fp, buf, 8, &br) != FR_OK || br != 8) return -1;
                    const uint32_t ssz = (ld_dword(buf + 4) + 1) & ~1u;
                    char* field = nullptr;
                    if (ld_dword(buf) == FCC('I', 'N', 'A', 'M')) field = nam;
                    if (ld_dword(buf) == FCC('I', 'A', 'R', 'T')) field = art;
                    if (field && ssz <= TAG_SIZE) {
                        if (f_read(fp, field, ssz, &br) != FR_OK || br != ssz) return -1;
                        // the text ends within its field, cut at 63 characters if it fills it
                        field[ssz < TAG_SIZE ? ssz : TAG_SIZE - 1] = 0;
                    } else {
                        if (f_lseek(fp, past(fp, ssz)) != FR_OK) return -1;
                    }
                }
            } else {
                if (f_lseek(fp, sz) != FR_OK) return -1;
            }
            break;
        default:
            return -1;
        }
    }
    if (!szwav || !fsmp) return -1;
    if (f_lseek(fp, offw) != FR_OK) return -1;

    uint32_t tc = szwav / fsmp / wsmp;  // length in seconds, then the last second shown
    xprintf("IART=%s\nINAM=%s\n", art, nam);
    xprintf("Sample=%u.%ukHz/%ubit/%s\nLength=%u:%02u\n", fsmp / 1000, (fsmp / 100) % 10, (md & 2) ? 16 : 8,
            (md & 1) ? "Stereo" : "Mono", tc / 60, tc % 60);

    WAVFIFO fcb;
    fcb.mode = md;
    fcb.buff = buf;
    fcb.sz_buff = sz_work;
    if (!sound_start(&fcb, fsmp)) return -1;

    uint8_t k = 0;
    uint32_t wi = 0;
    while (szwav > 0 || fcb.ct >= 4) {
        bool refilled = false;
        if (szwav > 0 && fcb.ct <= sz_work / 2) {
            const uint32_t btr = szwav < sz_work / 2 ? szwav : sz_work / 2;
            f_read(fp, buf + wi, btr, &br);
            if (br < btr) break;
            szwav -= br;
            wi = (wi + br) & (sz_work - 1);
            __disable_irq();
            fcb.ct += br;
            __enable_irq();
            refilled = true;
        }
        if (uart0_test()) {
            k = uart0_getc();
            break;
        }
        const uint32_t t = (fp->fptr - offw - fcb.ct) / fsmp / wsmp;  // seconds actually played
        if (t != tc) {
            tc = t;
            xprintf("\rTime=%u:%02u", t / 60, t % 60);
        }
        if (!refilled) __WFI();  // nothing to do until a frame is taken or a key arrives
    }
    sound_stop();
    xputc('\n');
    return k;
}
