// The exception model that the emulator adds to Unicorn, on an image of its own
// (exceptions.S): stacking and unstacking, EXC_RETURN, nesting by priority,
// PRIMASK, WFI, and the instruction count that time is made of.
#include <unicorn/unicorn.h>

#include "emu_fixture.h"

namespace {

constexpr uint32_t kScenario = 0x10000000, kStartSp = 0x10000004, kOrderN = 0x10000008, kOrder = 0x10000010,
                   kLog = 0x10000040;

// Runs scenario n of the image from the stack pointer sp; returns who ran, in order.
std::string run_scenario(EmuBoard& emu, uint32_t n, uint32_t sp, const char* until = "done") {
    emu.set_word(kScenario, n);
    emu.set_word(kStartSp, sp);
    emu.set_word(kOrderN, 0);
    emu.run_to(until);
    std::string order;
    for (uint32_t i = 0; i < emu.word(kOrderN) && i < 32; ++i)
        order += char(emu.word(kOrder + (i & ~3u)) >> (8 * (i & 3)));
    return order;
}

class ExceptionModel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EmuBoard(TEST_IMAGE).loaded) GTEST_SKIP() << "no test image (arm-none-eabi-gcc missing)";
    }
};

// An interrupt taken while the stack pointer is 4 mod 8 must align the frame and flag it in
// the stacked xPSR, or the return pops the wrong words and the interrupted code's SP drifts.
TEST_F(ExceptionModel, HandlerLeavesRegistersFlagsAndStackAsTheyWere) {
    const struct {
        uint32_t sp;
        bool realigned;
    } cases[] = {{0x10007FFC, true}, {0x10007FF8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sp);
        EmuBoard emu(TEST_IMAGE);
        EXPECT_EQ(run_scenario(emu, 1, c.sp, "after_wfi"), "Ss");
        for (int r = 0; r <= 12; ++r) EXPECT_EQ(emu.cpu->reg(UC_ARM_REG_R0 + r), 0x100u + r) << "r" << r;
        EXPECT_EQ(emu.cpu->reg(UC_ARM_REG_LR), 0x10Eu);
        EXPECT_EQ(emu.cpu->reg(UC_ARM_REG_SP), c.sp);
        EXPECT_EQ(emu.cpu->reg(UC_ARM_REG_XPSR) >> 28, 0xAu) << "N and C as before the interrupt";

        const uint32_t frame = emu.word(kLog);
        EXPECT_EQ(frame, 0x10007FD8u) << "eight words below SP, on an 8-byte boundary";
        EXPECT_EQ(emu.word(kLog + 4), 0xFFFFFFF9u) << "EXC_RETURN to thread mode, main stack";
        EXPECT_EQ(emu.word(kLog + 8), 15u) << "IPSR in the SysTick handler";
        EXPECT_EQ(emu.word(frame + 24), emu.symbol("after_wfi")) << "stacked return address";
        EXPECT_EQ((emu.word(frame + 28) >> 9) & 1u, c.realigned ? 1u : 0u) << "stacked xPSR bit 9";
    }
}

// A higher-priority interrupt pended inside a handler must pre-empt it at once (EXC_RETURN
// 0xFFFFFFF1 back into the handler); PRIMASK must hold an interrupt back until CPSIE; WFI with
// PRIMASK set must wake without taking the interrupt.
TEST_F(ExceptionModel, PriorityPrimaskAndWfiDecideWhenHandlersRun) {
    const struct {
        uint32_t scenario;
        const char* order;
    } cases[] = {{2, "STsW"}, {3, "1T2"}, {4, "1Ss2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        EmuBoard emu(TEST_IMAGE);
        EXPECT_EQ(run_scenario(emu, c.scenario, 0x10008000), c.order);
        if (c.scenario == 2) {
            EXPECT_EQ(emu.word(kLog + 12), 0xFFFFFFF1u) << "EXC_RETURN of the nested handler";
            EXPECT_EQ(emu.word(kLog + 16), 17u) << "IPSR of TIMER0";
        }
    }
}

// Virtual time is counted in executed instructions; a miscounted 32-bit instruction or
// block shifts every event the firmware waits for.
TEST_F(ExceptionModel, HandlerInstructionsAreCountedExactly) {
    EmuBoard emu(TEST_IMAGE);
    run_scenario(emu, 1, 0x10008000);
    const auto& stats = emu.cpu->handler_stats();
    ASSERT_EQ(stats.count(15), 1u);
    uint64_t calls = 0, instructions = 0;
    for (const auto& [path, s] : stats.at(15)) {
        calls += s.calls;
        instructions += s.instructions;
    }
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(instructions, 33u) << "two notes of 7, 6 to log, 3 to stop SysTick, 4 to test, 5 to clobber, bx lr";
}

// A fault stops the board with status 3 and a message that names the address.
TEST_F(ExceptionModel, FaultsStopTheBoardAndNameTheAddress) {
    const struct {
        uint32_t scenario;
        const char* says;
    } cases[] = {
        {5, "undefined instruction 0xDE00 at 0x000001"},
        {6, "bus fault: read of unmapped address 0x30000000 .in the code block at 0x000001"},
        {7, "bus fault: write of unmapped address 0x30000004 .value 0x30000004."},
        {8, "instruction fetch from unmapped address 0x30000000"},
    };
    for (const auto& c : cases) {
        EmuBoard emu(TEST_IMAGE);
        EXPECT_EXIT(run_scenario(emu, c.scenario, 0x10008000), ::testing::ExitedWithCode(3), c.says) << c.scenario;
    }
}

// An interrupt whose vector slot is empty stops the board with status 3 and says which slot.
TEST_F(ExceptionModel, EmptyVectorSlotIsAFault) {
    EmuBoard emu(TEST_IMAGE);
    emu.set_word(kScenario, 0);
    emu.set_word(kStartSp, 0x10008000);
    emu.board.write(0xE000E100u, 1u, 4);   // WDT (interrupt 0) enabled and pending
    emu.board.write(0xE000E200u, 1u, 4);
    EXPECT_EXIT(emu.cpu->run(), ::testing::ExitedWithCode(3), "no handler in vector slot 16");
}

}  // namespace
