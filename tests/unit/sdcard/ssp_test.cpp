// SSP0 against its registers: FIFOs, frame times from the prescaler, the
// status bits, and which part hears a frame.
#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "core/nvic.h"
#include "lpc17xx_map.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/gpio.h"
#include "periph/ssp.h"

using namespace sim;

namespace {

using namespace lpc17xx;
constexpr uint32_t CR0 = LPC_SSP0_BASE + ssp::CONTROL0, CR1 = LPC_SSP0_BASE + ssp::CONTROL1,
                   DR = LPC_SSP0_BASE + ssp::DR, SR = LPC_SSP0_BASE + ssp::SR, CPSR = LPC_SSP0_BASE + ssp::CPSR,
                   IMSC = LPC_SSP0_BASE + ssp::IMSC, RIS = LPC_SSP0_BASE + ssp::RIS;
constexpr uint32_t PCLKSEL1 = LPC_SC_BASE + sc::PCLKSEL1, PINSEL3 = LPC_PINCON_BASE + pincon::PINSEL + 4 * 3;
constexpr uint32_t FIO1 = LPC_GPIO_BASE + 1 * LPC_GPIO_PORT_STRIDE;
constexpr uint32_t FIO1DIR = FIO1 + gpio::FIODIR, FIO1SET = FIO1 + gpio::FIOSET, FIO1CLR = FIO1 + gpio::FIOCLR;
constexpr uint32_t SSP0_PINS = (3u << 8) | (3u << 14) | (3u << 16);   // P1.20, P1.23, P1.24: function 3
constexpr uint32_t CS = 1u << 21;

struct Probe : SpiDevice {
    std::vector<SpiFrame> frames;
    std::vector<uint64_t> times;
    unsigned clocks_seen = 0;
    uint32_t reply = 0xA5;
    uint32_t exchange(const SpiFrame& f) override {
        frames.push_back(f);
        return reply;
    }
    uint32_t exchange_at(const SpiFrame& f, uint64_t when) override {
        times.push_back(when);
        return exchange(f);
    }
    void clocks(unsigned n) override { clocks_seen += n; }
};

class SspTest : public ::testing::Test {
protected:
    void SetUp() override {
        board.quiet_warnings = true;
        mini_dk::build(board);
        ssp = &ssp0(board);
        ssp->attach(probe, mini_dk::kCardBus);
        w(FIO1DIR, CS);
        w(FIO1SET, CS);
        w(PCLKSEL1, 1u << 10);   // PCLK_SSP0 = CCLK (4 MHz after reset)
    }
    void w(uint32_t a, uint32_t v) { board.write(a, v, 4); }
    uint32_t r(uint32_t a) { return board.read(a, 4); }
    // Master, 8-bit SPI mode 0, the bit clock 4 MHz / (cpsr x (scr + 1)), pins routed, card selected.
    void start(uint32_t cpsr = 254, uint32_t cr0 = 0x0007) {
        w(PINSEL3, SSP0_PINS);
        w(FIO1CLR, CS);
        w(CPSR, cpsr);
        w(CR0, cr0);
        w(CR1, 0x2);
    }
    void idle(Time dt) { board.advance_to(board.now() + dt); }

    Board board;
    Ssp* ssp = nullptr;
    Probe probe;
};

// The bit time follows PCLK, CPSR and SCR: a wrong divisor changes every
// transfer time the benchmarks report.
TEST_F(SspTest, BitTimeFollowsClockPrescalerAndScr) {
    struct Case {
        uint32_t pclk_field, cpsr, scr;
        Time bit;
    } cases[] = {
        {2, 2, 0, 1 * kUs},       // 4 MHz / 2 = 2 MHz PCLK, / 2
        {1, 124, 0, 31 * kUs},    // 4 MHz, / 124
        {0, 10, 3, 40 * kUs},     // 1 MHz, / (10 x 4)
        {1, 3, 0, 500 * kNs},     // CPSR bit 0 reads as 0: / 2
        {1, 0, 0, kNever},        // no bit clock
    };
    for (const Case& c : cases) {
        w(PCLKSEL1, c.pclk_field << 10);
        w(CPSR, c.cpsr);
        w(CR0, 0x0007 | c.scr << 8);
        EXPECT_EQ(ssp->bit_time(), c.bit) << c.cpsr << " " << c.scr;
    }
}

// Every way the peripheral clock changes reaches the bit time, including the
// PLL locking later with no register written at that moment.
TEST_F(SspTest, BitTimeFollowsEveryClockChange) {
    auto sc_w = [&](uint32_t offset, uint32_t v) { w(LPC_SC_BASE + offset, v); };
    auto feed = [&] { sc_w(sc::PLL0FEED, 0xAA); sc_w(sc::PLL0FEED, 0x55); };
    w(CPSR, 2);
    w(CR0, 0x0007);
    EXPECT_EQ(ssp->bit_time(), 500 * kNs);   // 4 MHz / 2
    w(PCLKSEL1, 2u << 10);
    EXPECT_EQ(ssp->bit_time(), 1 * kUs);     // PCLK = CCLK / 2
    w(PCLKSEL1, 1u << 10);
    sc_w(sc::CCLKCFG, 3);
    EXPECT_EQ(ssp->bit_time(), 2 * kUs);     // CCLK = 4 MHz / 4
    sc_w(sc::PLL0CFG, 49);                   // 2 x 50 x 4 MHz = 400 MHz
    feed();
    sc_w(sc::PLL0CON, 3);                    // enabled and connected: CCLK follows once locked
    feed();
    EXPECT_EQ(ssp->bit_time(), 2 * kUs);
    idle(200 * kUs);
    EXPECT_EQ(ssp->bit_time(), 20 * kNs);    // 400 MHz / 4 / 2
}

// A frame occupies the bus for its bits times the bit time; BSY shows it and
// RNE follows; the part sees the frame at its end.
TEST_F(SspTest, FrameEndsAfterItsBits) {
    start();
    const Time bit = ssp->bit_time();
    w(DR, 0x3C);
    const Time t0 = board.now();
    EXPECT_EQ(r(SR) & (Ssp::BSY | Ssp::RNE), Ssp::BSY);
    idle(8 * bit - 5 * kUs);
    EXPECT_EQ(r(SR) & (Ssp::BSY | Ssp::RNE), Ssp::BSY);
    idle(10 * kUs);
    EXPECT_EQ(r(SR) & (Ssp::BSY | Ssp::RNE | Ssp::TFE), Ssp::RNE | Ssp::TFE);
    ASSERT_EQ(probe.frames.size(), 1u);
    EXPECT_EQ(probe.frames[0].mosi, 0x3Cu);
    EXPECT_EQ(probe.frames[0].bits, 8u);
    EXPECT_EQ(probe.times[0], t0 + 8 * bit);
    EXPECT_EQ(r(DR), 0xA5u);
    EXPECT_EQ(r(SR) & Ssp::RNE, 0u);
}

// Eight frames fill the transmit FIFO; a ninth is lost. Enabled, they go out
// back to back; a frame that finds the receive FIFO full is lost with ROR.
TEST_F(SspTest, FifosHoldEightFrames) {
    w(PINSEL3, SSP0_PINS);
    w(FIO1CLR, CS);
    w(CPSR, 2);
    w(CR0, 0x0007);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ((r(SR) & Ssp::TNF) != 0, i < 8) << i;
        w(DR, i);
    }
    w(CR1, 0x2);
    idle(100 * kUs);
    EXPECT_EQ(r(SR) & Ssp::RFF, Ssp::RFF);
    ASSERT_EQ(probe.frames.size(), 8u);
    for (size_t i = 1; i < 8; ++i) EXPECT_EQ(probe.times[i] - probe.times[i - 1], 8 * ssp->bit_time());
    EXPECT_EQ(probe.frames[7].mosi, 7u);
    w(DR, 0xEE);
    idle(100 * kUs);
    EXPECT_EQ(r(RIS) & Ssp::ROR, Ssp::ROR);
    probe.reply = 0;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r(DR), 0xA5u);
    EXPECT_EQ(r(SR) & Ssp::RNE, 0u);
}

// A part hears a frame only with its pins on SSP0 and its select low; with
// select high it is told of the clocks; MISO with nobody driving reads ones.
TEST_F(SspTest, OnlyTheSelectedRoutedPartHears) {
    struct Case {
        bool routed, selected;
        size_t heard;
        unsigned clocks;
        uint32_t miso;
    } cases[] = {
        {true, true, 1, 0, 0xA5},
        {true, false, 0, 8, 0xFF},
        {false, true, 0, 0, 0xFF},
    };
    for (const Case& c : cases) {
        probe = Probe{};
        start(2);
        w(PINSEL3, c.routed ? SSP0_PINS : 0);
        w(c.selected ? FIO1CLR : FIO1SET, CS);
        w(DR, 0x11);
        idle(20 * kUs);
        EXPECT_EQ(r(DR), c.miso);
        EXPECT_EQ(probe.frames.size(), c.heard);
        EXPECT_EQ(probe.clocks_seen, c.clocks);
    }
}

// A frame that ended while the select was low belongs to that part even when
// nothing looked at SSP0 before the select went high.
TEST_F(SspTest, FrameBeforeDeselectIsHeard) {
    start(2);
    w(DR, 0x42);
    idle(20 * kUs);
    w(FIO1SET, CS);
    ASSERT_EQ(probe.frames.size(), 1u);
    w(DR, 0x43);
    idle(20 * kUs);
    r(SR);
    EXPECT_EQ(probe.frames.size(), 1u);
    EXPECT_EQ(probe.clocks_seen, 8u);
}

// 16-bit frames count two bytes on the bus; loop-back returns MOSI and keeps
// the part out of it.
TEST_F(SspTest, WideFramesAndLoopBack) {
    start(2, 0x000F);
    w(DR, 0x1234);
    idle(20 * kUs);
    r(SR);
    ASSERT_EQ(probe.frames.size(), 1u);
    EXPECT_EQ(probe.frames[0].bits, 16u);
    EXPECT_EQ(probe.frames[0].mosi, 0x1234u);
    EXPECT_EQ(board.counters().spi_bytes, 2u);
    r(DR);
    w(CR1, 0x3);
    w(DR, 0xBEEF);
    idle(20 * kUs);
    EXPECT_EQ(r(DR), 0xBEEFu);
    EXPECT_EQ(probe.frames.size(), 1u);
}

// With the receive interrupt unmasked the request line rises when the FIFO
// is half full, even while the firmware only sleeps.
TEST_F(SspTest, ReceiveInterruptRisesWithoutPolling) {
    start(2);
    w(IMSC, Ssp::RX);
    for (uint32_t i = 0; i < 4; ++i) w(DR, i);
    EXPECT_FALSE(board.nvic().line(14));
    idle(50 * kUs);
    EXPECT_TRUE(board.nvic().line(14));
}


// The receive time-out: data waiting and 32 bit times with nothing pushed to or
// popped from the receive FIFO. A read of DR starts the count again, on the
// short path of a read with no frame due as on the general one (a frame ended
// that no access has handed over yet).
TEST_F(SspTest, ReceiveTimeOutCountsFromTheLastRead) {
    constexpr uint32_t ICR = LPC_SSP0_BASE + ssp::ICR;
    for (bool frame_due : {false, true}) {
        start(20);   // a bit of 5 us: each access takes about 1 us at the clock after reset
        const Time bit = ssp->bit_time();
        for (uint32_t i = 0; i < 3; ++i) w(DR, i);
        idle(1 * kMs);
        EXPECT_NE(r(RIS) & Ssp::RT, 0u) << "long after the last frame came in";
        if (frame_due) {
            w(DR, 0x55);
            idle(100 * kUs);
        }
        r(DR);
        const Time read_at = board.now();
        w(ICR, Ssp::RT);
        idle(32 * bit - 20 * kUs);
        EXPECT_EQ(r(RIS) & Ssp::RT, 0u) << frame_due;
        idle(30 * kUs);
        EXPECT_NE(r(RIS) & Ssp::RT, 0u) << frame_due;
        EXPECT_LT(board.now() - read_at, 32 * bit + 20 * kUs);
        while (r(SR) & Ssp::RNE) r(DR);
    }
}

}  // namespace
