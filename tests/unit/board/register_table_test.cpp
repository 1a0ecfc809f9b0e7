// The contract every model's register table keeps: byte and half-word writes keep
// the other lanes, accesses a register does not take are warned by its name, once
// per board.
#include <gtest/gtest.h>

#include <string>

#include "board/mini_dk.h"
#include "core/board.h"
#include "lpc17xx_map.h"

namespace {

using namespace lpc17xx;

// A byte write that cleared the other bytes would wipe a clock field, a battery
// register, the direction of seven other pins, three interrupt priorities, the PLL's
// multiplier or a running count. A held register (PLL0CFG) shows the write once fed.
TEST(RegisterTable, ByteWritesKeepTheOtherLanes) {
    struct Case {
        const char* what;
        uint32_t addr, word;
        unsigned lane;
        uint8_t byte;
        uint32_t expect;
        uint32_t feed = 0;  // the feed register that makes the write take effect
    } cases[] = {
        {"plain register", LPC_SC_BASE + sc::PCLKSEL0, 0x11223344u, 1, 0xAA, 0x1122AA44u},
        {"battery domain", LPC_RTC_BASE + rtc::GPREG0, 0x11223344u, 2, 0xAA, 0x11AA3344u},
        {"GPIO direction", LPC_GPIO_BASE + gpio::FIODIR, 0x11223344u, 3, 0xAA, 0xAA223344u},
        {"NVIC priorities", LPC_SCS_BASE + scs::NVIC_IPR, 0x10203040u, 0, 0x88, 0x10203088u},
        {"PLL0 divider", LPC_SC_BASE + sc::PLL0CFG, 0x00050063u, 2, 0x02, 0x00020063u, LPC_SC_BASE + sc::PLL0FEED},
        {"timer count", LPC_TIM3_BASE + tim::TC, 0x11223344u, 1, 0xAA, 0x1122AA44u},
        {"timer prescale", LPC_TIM3_BASE + tim::PR, 0x11223344u, 3, 0xAA, 0xAA223344u},
    };
    for (const Case& c : cases) {
        sim::Board board;
        board.quiet_warnings = true;
        sim::mini_dk::build(board);
        board.write(LPC_SC_BASE + sc::PCONP, board.read(LPC_SC_BASE + sc::PCONP, 4) | PCTIM3, 4);
        board.write(c.addr, c.word, 4);
        board.write(c.addr + c.lane, c.byte, 1);
        if (c.feed) {
            board.write(c.feed, 0xAA, 4);
            board.write(c.feed, 0x55, 4);
        }
        EXPECT_EQ(board.read(c.addr, 4), c.expect) << c.what;
    }
}

// A process-wide record of warnings would keep the second board silent.
TEST(RegisterTable, WarnsByRegisterNameOncePerBoard) {
    for (int round = 0; round < 2; ++round) {
        sim::Board board;
        sim::mini_dk::build(board);
        testing::internal::CaptureStderr();
        board.write(LPC_SSP0_BASE + ssp::SR, 1, 4);
        board.write(LPC_SSP0_BASE + ssp::SR, 1, 4);
        board.read(LPC_SSP0_BASE + ssp::ICR, 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "lpc1768-sim: warning: SSP0.SR: write to a read-only register\n"
                  "lpc1768-sim: warning: SSP0.ICR: read of a write-only register\n")
            << "board " << round + 1;
    }
}

}  // namespace
