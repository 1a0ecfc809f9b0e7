// The 1 ms system tick: Timer, the heartbeat pin, and a tick period that
// follows the clock registers.
#include <vector>

#include "LPC17xx.h"
#include "board_fixture.h"
#include "monitor.h"
#include "periph/gpio.h"
#include "periph/sysctl.h"

namespace {

class Tick : public BoardTest {};

// A tick of the wrong length makes every time-out and speed figure wrong.
TEST_F(Tick, NTicksGiveTimerN) {
    Timer = 0;
    const sim::Time start = board().now();
    start_tick();
    idle_until(start + 10 * sim::kMs - sim::kUs);
    EXPECT_EQ(Timer, 9u);
    idle_until(start + 10 * sim::kMs + sim::kUs);
    EXPECT_EQ(Timer, 10u);
    idle_until(start + 1234 * sim::kMs + sim::kUs);
    EXPECT_EQ(Timer, 1234u);
}

// The heartbeat must change exactly every 500 ticks, never in between. The
// firmware leaves P0.22 an input (its read-modify-write then reads the pin,
// as on the chip); with the pin made an output the square wave shows.
TEST_F(Tick, HeartbeatChangesEvery500Ticks) {
    FIO0DIR |= 1u << 22;
    std::vector<sim::Time> changes;
    uint32_t last = board().gpio().level(0, 22);
    start_tick();
    const sim::Time start = board().now();
    while (board().now() < start + 2600 * sim::kMs) {
        idle_for(100 * sim::kUs);
        const uint32_t now = board().gpio().level(0, 22);
        if (now != last) changes.push_back(board().now() - start);
        last = now;
    }
    ASSERT_EQ(changes.size(), 5u);
    for (size_t i = 1; i < changes.size(); ++i) {
        const long long gap_us = (long long)((changes[i] - changes[i - 1]) / sim::kUs);
        EXPECT_NEAR(gap_us, 500000, 100) << "change " << i;
    }
}

// The simulated tick comes from the registers: a PLL set to a different
// multiplier gives a different tick, as it would on the chip.
TEST_F(Tick, TickFollowsThePll) {
    EXPECT_EQ(board().sysctl().cclk_hz(), 100000000u);
    Timer = 0;
    // M = 50 instead of 100: 200 MHz from PLL0, 50 MHz processor clock
    PLL0CON = 1;
    PLL0FEED = 0xAA;
    PLL0FEED = 0x55;
    PLL0CFG = 0x00050031;
    PLL0FEED = 0xAA;
    PLL0FEED = 0x55;
    while (!(PLL0STAT & (1u << 26))) {
    }
    PLL0CON = 3;
    PLL0FEED = 0xAA;
    PLL0FEED = 0x55;
    EXPECT_EQ(board().sysctl().cclk_hz(), 50000000u);
    const sim::Time start = board().now();
    start_tick();
    idle_until(start + 100 * sim::kMs + sim::kUs);
    EXPECT_EQ(Timer, 50u);
}

// The CMSIS priority call keeps the chip's 5 bits in the top of the byte.
TEST_F(Tick, SetPriorityStoresTheTopFiveBits) {
    NVIC_SetPriority(EINT1_IRQn, 1);
    EXPECT_EQ(board().nvic().priority_byte(EINT1_IRQn), 8u);
}

}  // namespace
