// The firmware image itself in the emulator: what the start-up code leaves in RAM,
// where a stray interrupt ends, and the memory commands reading the real RAM.
#include <regex>

#include "emu_fixture.h"
#include "periph/uart.h"

namespace {

class FirmwareImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!emu.loaded) GTEST_SKIP() << "no firmware image at " << FIRMWARE_ELF;
    }
    EmuBoard emu{FIRMWARE_ELF};
};

// The reset path must copy every initialised block and clear every zeroed one over RAM
// that holds garbage at power-on (the emulator paints it), before SystemInit and main run.
TEST_F(FirmwareImage, GlobalsHoldTheirInitialValuesOrZero) {
    for (const char* stop : {"SystemInit", "main"}) {
        SCOPED_TRACE(stop);
        EmuBoard emu(FIRMWARE_ELF);
        emu.run_to(stop);
        const uint32_t data = emu.symbol("__data_section_table"), bss = emu.symbol("__bss_section_table");
        for (uint32_t e = data; e < emu.symbol("__data_section_table_end"); e += 12) {
            const uint32_t load = emu.word(e), run = emu.word(e + 4), length = emu.word(e + 8);
            for (uint32_t off = 0; off < length; off += 4)
                ASSERT_EQ(emu.word(run + off), emu.word(load + off)) << "initialised word at " << std::hex << run + off;
        }
        for (uint32_t e = bss; e < emu.symbol("__bss_section_table_end"); e += 8)
            for (uint32_t off = 0; off < emu.word(e + 4); off += 4)
                ASSERT_EQ(emu.word(emu.word(e) + off), 0u) << "zeroed word at " << std::hex << emu.word(e) + off;
        EXPECT_EQ(emu.word(bss), emu.symbol("_bss"));
        EXPECT_EQ(emu.word(bss + 4), emu.symbol("_ebss") - emu.symbol("_bss")) << "the zeroed block covers .bss";
        EXPECT_EQ(emu.word(emu.symbol("_ebss")), sim::ArmCpu::kStackPaint) << "RAM above .bss keeps its power-on garbage";
    }
}

// Only TIMER3, UART0, RTC and EINT0 have handlers; any other peripheral interrupt must end in
// IntDefaultHandler, which never returns: the board stops with status 3 and its address.
TEST_F(FirmwareImage, UnboundInterruptEndsInIntDefaultHandler) {
    emu.run_to("main");
    for (int irq = 0; irq < 35; ++irq) {
        if (irq == 4 || irq == 5 || irq == 17 || irq == 18) continue;
        SCOPED_TRACE(irq);
        const uint32_t bit = 1u << (irq & 31), word = 4u * uint32_t(irq >> 5);
        const std::string says = "reached IntDefaultHandler at 0x[0-9A-F]{8}, an endless loop, in exception " +
                                 std::to_string(16 + irq) + " \\(interrupt " + std::to_string(irq) + "\\)";
        EXPECT_EXIT(
            {
                emu.board.write(0xE000E100u + word, bit, 4);
                emu.board.write(0xE000E200u + word, bit, 4);
                emu.cpu->run();
            },
            ::testing::ExitedWithCode(3), says);
    }
}

// "md" must dump the firmware's own RAM: the word the bring-up calibration stored in F_DELAY.
TEST_F(FirmwareImage, MemoryDumpShowsTheFirmwaresRam) {
    sim::Uart& uart = sim::uart0(emu.board);
    const uint32_t f_delay = emu.symbol("F_DELAY");
    char line[64];
    std::snprintf(line, sizeof line, "\rmdw 0x%08X 1\r", f_delay);
    const std::string typed = line;
    size_t next = 0;
    std::string console;
    uart.on_transmit = [&](uint8_t c) { console.push_back(char(c)); };
    emu.board.on_idle = [&] {
        if (!uart.rx_fifo_empty() || !uart.tx_idle()) return false;
        if (next == typed.size()) {
            emu.cpu->stop();
            return false;
        }
        uart.receive(uint8_t(typed[next++]));
        return true;
    };
    emu.board.set_time_limit(20 * sim::kSec);
    emu.board.on_time_limit = [&] { emu.cpu->stop(); };
    emu.cpu->run();
    char expected[32];
    std::snprintf(expected, sizeof expected, "%08X: %08X\r\n", f_delay, emu.word(f_delay));
    EXPECT_NE(emu.word(f_delay), 0u) << "the calibration ran";
    EXPECT_NE(console.find(expected), std::string::npos) << console.substr(console.size() > 200 ? console.size() - 200 : 0);
}

}  // namespace
