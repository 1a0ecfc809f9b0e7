// The sound engine against the TIMER3 and PWM1 models: accepted rates and the
// frame clock, the duty pairs of each sample format, underrun, ring wrap, and
// the idle state after sound_stop.
#include "LPC17xx.h"
#include "core/nvic.h"
#include "sound_fixture.h"

namespace {

class Engine : public SoundTest {
protected:
    uint8_t ring_[1024] = {};
    WAVFIFO fifo(uint32_t mode, uint32_t size = sizeof(ring_)) {
        WAVFIFO f{};
        f.mode = mode;
        f.buff = ring_;
        f.sz_buff = size;
        return f;
    }
    bool timer3_enabled() { return board().nvic().enabled(TIMER3_IRQn); }
};

// A refused rate that touched the control block or the hardware would leave a
// half-started engine behind the player's back.
TEST_F(Engine, RatesOutside8To48kHzAreRefusedUntouched) {
    for (uint32_t fs : {0u, 7999u, 48001u, 96000u}) {
        WAVFIFO f = fifo(3);
        f.ri = f.wi = f.ct = 7;
        EXPECT_EQ(sound_start(&f, fs), 0) << fs;
        EXPECT_EQ(f.ri + f.wi + f.ct, 21u) << fs;
        EXPECT_EQ(WavFifo, nullptr) << fs;
        EXPECT_FALSE(PCONP & PCTIM3) << fs;
        EXPECT_FALSE(timer().counting()) << fs;
        EXPECT_FALSE(timer3_enabled()) << fs;
    }
}

// A wrong divisor plays every file at the wrong pitch; the frame clock must be
// 25 MHz / (MR0 + 1), one frame per interrupt.
TEST_F(Engine, RateSetsTheFrameClock) {
    const struct { uint32_t fs, mr0; } cases[] = {
        {8000, 3124}, {11025, 2266}, {22050, 1132}, {44100, 565}, {48000, 519}};
    for (const auto& c : cases) {
        WAVFIFO f = fifo(0);
        f.ct = 99;
        start(f, c.fs);
        EXPECT_EQ(f.ri + f.wi + f.ct, 0u) << "the control block starts empty";
        EXPECT_EQ(timer().match(0), c.mr0) << c.fs;
        EXPECT_EQ(duties(), (std::vector<uint32_t>{128, 128, 128, 128})) << "output starts balanced";
        produce(f, std::vector<uint8_t>(1000, 0x80));
        until_frame(100);
        EXPECT_EQ(f.ct, 900u) << c.fs << " Hz: one frame per timer match";
        sound_stop();
    }
}

// The conversion table: a wrong shift, clamp or complement shows as a wrong
// pair, and stereo samples in the wrong channel swap left and right.
TEST_F(Engine, EachFormatGivesItsDutyPairs) {
    const struct {
        uint32_t mode;
        std::vector<uint8_t> frame;
        std::vector<uint32_t> mr;  // MR1..MR4
    } cases[] = {
        {3, {0xFF, 0x7F, 0x00, 0x00}, {255, 0, 128, 127}},  // left 0x7FFF (clamped to 510), right 0
        {3, {0x00, 0x80, 0xFF, 0xFF}, {0, 255, 127, 127}},  // left 0x8000, right -1
        {2, {0x00, 0x80}, {0, 255, 0, 255}},                // mono 16-bit on both pairs
        {1, {0x00, 0xFF}, {0, 255, 255, 0}},                // stereo 8-bit: left first
        {0, {0x80}, {128, 127, 128, 127}},                  // 8-bit silence
        {0, {0xFF}, {255, 0, 255, 0}},                      // 0xFF00 >> 7 = 510
        {7, {0x00, 0x00, 0xFF, 0x7F}, {128, 127, 255, 0}},  // any other mode plays as 3
    };
    for (const auto& c : cases) {
        WAVFIFO f = fifo(c.mode);
        start(f, 48000);
        produce(f, c.frame);
        until_frame(1);
        EXPECT_EQ(f.ct, 0u) << "mode " << c.mode;
        EXPECT_EQ(duties(), c.mr) << "mode " << c.mode << ", first byte " << int(c.frame[0]);
        sound_stop();
    }
}

// An underrun that consumed a partial frame would shift every later frame by
// a byte and swap or garble the channels for the rest of the file.
TEST_F(Engine, UnderrunHoldsTheLevelAndTheRing) {
    WAVFIFO f = fifo(1);
    start(f, 48000);
    produce(f, {0x00, 0xFF, 0x40});
    until_frame(10);
    EXPECT_EQ(f.ct, 1u);
    EXPECT_EQ(f.ri, 2u);
    EXPECT_EQ(duties(), (std::vector<uint32_t>{0, 255, 255, 0}));
    const size_t before = capture().frames();
    const std::vector<int16_t> held(capture().samples().end() - 2, capture().samples().end());
    until_frame(15);
    EXPECT_EQ(capture().frames(), before + 5) << "the frame clock runs on";
    EXPECT_EQ(std::vector<int16_t>(capture().samples().end() - 2, capture().samples().end()), held);
    produce(f, {0xC0});
    until_frame(16);
    EXPECT_EQ(f.ct, 0u);
    EXPECT_EQ(duties(), (std::vector<uint32_t>{64, 191, 192, 63})) << "the frame resumes with its first byte";
}

// The read index wraps by masking; reading past the end of the ring would play
// whatever lies behind it.
TEST_F(Engine, ReadIndexWrapsToTheRingStart) {
    WAVFIFO f = fifo(3, 16);
    start(f, 48000);
    for (uint8_t i = 0; i < 4; ++i) produce(f, {0x00, 0x00, 0x00, uint8_t(0x10 * i)});
    std::vector<uint32_t> seen;
    for (unsigned i = 1; i <= 4; ++i) {
        until_frame(i);
        seen.push_back(uint32_t{f.ri});
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 8, 12, 0}));
    EXPECT_EQ(pwm().active(3), (0x3000u ^ 0x8000u) >> 8) << "the last frame came from bytes 12..15";
    produce(f, {0x00, 0x00, 0xFF, 0x7F});  // written at the ring start again
    until_frame(5);
    EXPECT_EQ(f.ri, 4u);
    EXPECT_EQ(pwm().active(3), 255u);
}

// A timer interrupt still pending when playback ends must not touch the
// control block (which may be gone) or the outputs; before any playback the
// handler finds the same idle state.
TEST_F(Engine, InterruptAfterStopChangesNothing) {
    WAVFIFO f = fifo(3);
    start(f, 44100);
    produce(f, {0x00, 0x40, 0x00, 0xC0});
    until_frame(1);
    sound_stop();
    EXPECT_FALSE(PCONP & (PCTIM3 | PCPWM1)) << "both blocks powered down";
    EXPECT_EQ(PINSEL4 & 0xFFu, 0u) << "P2.0..P2.3 back to GPIO";
    EXPECT_FALSE(timer().counting());
    EXPECT_FALSE(timer3_enabled());
    EXPECT_EQ(WavFifo, nullptr);
    const std::vector<uint32_t> held = duties();
    produce(f, {1, 2, 3, 4, 5, 6, 7, 8});
    TIMER3_IRQHandler();
    EXPECT_EQ(f.ct, 8u);
    EXPECT_EQ(f.ri, 4u);
    EXPECT_EQ(duties(), held);
}

}  // namespace
