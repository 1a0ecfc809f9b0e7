// Blocks run in C++ must leave everything as the engine leaves it: the same work
// run both ways ends at the same virtual time after the same instructions, with the
// same peripheral accesses, RAM and console output. The start-up drives the panel
// (SSP polls and transfers through calls, IT blocks and returns); the card commands
// drive the card's transfer loops and their status polls. Waiting at the prompt
// sleeps in WFI between timer ticks whose handlers, returns included, run in C++.
#include <memory>

#include "board/mini_dk.h"
#include "devices/sdcard.h"
#include "devices/sdcard_blocks.h"
#include "emu_fixture.h"
#include "periph/uart.h"

namespace {

struct Outcome {
    uint64_t instructions = 0, accesses = 0;
    sim::Time now = 0;
    std::vector<uint8_t> ram;
    std::string console;
};

// Runs the firmware until the prompt after the last line typed (with `wait`, on at
// the prompt), or until `until`.
Outcome run(bool in_cpp, const std::string& typed, sim::Time until, bool wait) {
    EmuBoard emu(FIRMWARE_ELF);
    Outcome o;
    if (!emu.loaded) return o;
    std::string error;
    sim::CardConfig config;
    auto card = sim::SdCard::make(emu.board, std::make_unique<sim::RamBlocks>(32768), config, error);
    EXPECT_TRUE(card) << error;
    sim::mini_dk::attach_card(emu.board, std::move(card));
    emu.cpu->blocks_in_cpp = in_cpp;
    sim::Uart& uart = sim::uart0(emu.board);
    size_t next = 0;
    uart.on_transmit = [&o](uint8_t c) { o.console.push_back(char(c)); };
    emu.board.on_idle = [&] {
        if (!uart.rx_fifo_empty() || !uart.tx_idle()) return false;
        if (next == typed.size()) {   // all typed: done at the prompt after the last line
            if (!wait && !o.console.empty() && o.console.back() == '>') emu.cpu->stop();
            return false;
        }
        uart.receive(uint8_t(typed[next++]));
        return true;
    };
    emu.board.set_time_limit(until);
    emu.board.on_time_limit = [&emu] { emu.cpu->stop(); };
    emu.cpu->run();
    o.instructions = emu.cpu->instructions();
    o.accesses = emu.board.counters().bus_accesses;
    o.now = emu.board.now();
    o.ram = sim::local_ram(emu.board).bytes();
    return o;
}

TEST(BlocksInCpp, WorkEndsAsInTheEngine) {
    if (!EmuBoard(FIRMWARE_ELF).loaded) GTEST_SKIP() << "no firmware image at " << FIRMWARE_ELF;
    struct Case {
        const char* what;
        std::string typed;
        sim::Time until;
        bool wait;
    };
    const Case cases[] = {
        {"half a second of the start-up", "", sim::kSec / 2, false},
        {"the start-up and card reads and writes", "\rdi 0\rbr 0 0 32\rbw 0 100 32\rbr 0 100 8\r", 30 * sim::kSec, false},
        {"a help text, then waiting at the prompt across seconds", "\r?\r", 8 * sim::kSec, true},
    };
    for (const Case& c : cases) {
        const Outcome engine = run(false, c.typed, c.until, c.wait), cpp = run(true, c.typed, c.until, c.wait);
        EXPECT_EQ(cpp.instructions, engine.instructions) << c.what;
        EXPECT_EQ(cpp.accesses, engine.accesses) << c.what;
        EXPECT_EQ(cpp.now, engine.now) << c.what;
        EXPECT_TRUE(cpp.ram == engine.ram) << c.what;
        EXPECT_EQ(cpp.console, engine.console) << c.what;
        if (c.wait) {
            EXPECT_GE(cpp.now, c.until) << c.what;
            EXPECT_EQ(cpp.console.back(), '>') << c.what;
        } else if (!c.typed.empty()) {
            EXPECT_NE(cpp.console.rfind("rc=0\r\n>"), std::string::npos) << c.what;
        }
    }
}

// Poll loops run forward in C++ end at the same instruction, time and count as in the
// engine: one that calls a status function, after its first pass when the pass comes back
// to the state it began in and never when it counts its passes; and one of a single block
// entered right after the frame is written, whose first pass takes the status from the
// model, while a timer's interrupt arrives in one of the waits (its handler runs at the
// same time).
TEST(BlocksInCpp, PollLoopsEndAsInTheEngine) {
    if (!EmuBoard(TEST_IMAGE).loaded) GTEST_SKIP() << "no test image (arm-none-eabi-gcc missing)";
    struct Run {
        uint64_t instructions = 0, accesses = 0, skipped = 0, interrupts = 0;
        sim::Time now = 0;
        uint32_t passes = 0, tick_at = 0;
    };
    struct Case {
        const char* what;
        uint32_t scenario;
    };
    const Case cases[] = {{"a loop through a call", 9}, {"a loop of one block entered after a write, interrupted", 10}};
    for (const Case& c : cases) {
        auto run = [&c](bool in_cpp) {
            EmuBoard emu(TEST_IMAGE);
            emu.set_word(0x10000000, c.scenario);
            emu.set_word(0x10000004, 0x10008000);   // its stack
            emu.cpu->blocks_in_cpp = in_cpp;
            emu.board.on_idle = [&emu] {   // the branch to itself at the end
                emu.cpu->stop();
                return true;
            };
            emu.cpu->run();
            const sim::Counters& n = emu.board.counters();
            return Run{emu.cpu->instructions(), n.bus_accesses, n.polls_skipped, n.interrupts, emu.board.now(),
                       emu.word(0x10000100), emu.word(0x10000104)};
        };
        const Run engine = run(false), cpp = run(true);
        EXPECT_EQ(cpp.instructions, engine.instructions) << c.what;
        EXPECT_EQ(cpp.accesses, engine.accesses) << c.what;
        EXPECT_EQ(cpp.now, engine.now) << c.what;
        EXPECT_EQ(cpp.passes, engine.passes) << c.what;
        EXPECT_EQ(cpp.interrupts, engine.interrupts) << c.what;
        EXPECT_EQ(cpp.tick_at, engine.tick_at) << c.what << ": the handler ran at the same time";
        EXPECT_GT(cpp.skipped, engine.skipped) << c.what << ": the loop run forward sooner";
        if (c.scenario == 9) {
            EXPECT_GE(engine.passes, 16u * 3) << "several passes a frame, each counted";
        } else {
            EXPECT_EQ(engine.interrupts, 1u) << "the match came during the waits";
            EXPECT_GE(engine.tick_at, 240u);
        }
    }
}

}  // namespace
