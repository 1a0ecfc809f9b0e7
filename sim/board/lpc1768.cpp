#include "board/lpc1768.h"

#include <cstdio>
#include <map>

#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/pwm.h"
#include "periph/rtc.h"
#include "periph/ssp.h"
#include "periph/sysctl.h"
#include "periph/timer.h"
#include "periph/uart.h"

namespace sim {

namespace {

// A peripheral block the board does not model: it holds what is written and
// warns once per address, so a stray access is seen but does not stop the board.
class Unmodelled : public Device {
public:
    Unmodelled(Board& board, const char* name, uint32_t base) : board_(board), name_(name), base_(base) {}
    const char* name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned width) override {
        note("read", offset, 0);
        auto it = values_.find(offset & ~3u);
        const uint32_t v = it == values_.end() ? 0 : it->second;
        return width >= 4 ? v : (v >> ((offset & 3u) * 8)) & ((1u << (8 * width)) - 1u);
    }
    void write(uint32_t offset, uint32_t value, unsigned) override {
        note("write", offset, value);
        values_[offset & ~3u] = value;
    }

private:
    void note(const char* what, uint32_t offset, uint32_t value) {
        char buf[112];
        std::snprintf(buf, sizeof buf, "%s (not modelled): %s at 0x%08X (value 0x%08X)", name_, what, base_ + offset, value);
        board_.warn(buf);
    }
    Board& board_;
    const char* name_;
    uint32_t base_;
    std::map<uint32_t, uint32_t> values_;
};

struct Block {
    const char* name;
    uint32_t base;
    uint32_t pconp_bit;
};

// Blocks of the chip's memory map that exist but are not modelled.
constexpr Block kUnmodelled[] = {
    {"WDT", 0x40000000u, 0},          {"TIMER0", 0x40004000u, 1u << 1}, {"TIMER1", 0x40008000u, 1u << 2},
    {"UART1", 0x40010000u, 1u << 4},  {"I2C0", 0x4001C000u, 1u << 7},  {"SPI", 0x40020000u, 1u << 8},
    {"SSP1", 0x40030000u, 1u << 10},  {"ADC", 0x40034000u, 1u << 12},  {"CAN", 0x40038000u, 0},
    {"I2C1", 0x4005C000u, 1u << 19},  {"DAC", 0x4008C000u, 0},         {"TIMER2", 0x40090000u, 1u << 22},
    {"UART2", 0x40098000u, 1u << 24}, {"UART3", 0x4009C000u, 1u << 25},
    {"I2C2", 0x400A0000u, 1u << 26},  {"I2S", 0x400A8000u, 1u << 27},  {"RIT", 0x400B0000u, 1u << 16},
    {"MCPWM", 0x400B8000u, 1u << 17}, {"QEI", 0x400BC000u, 1u << 18},
};

}  // namespace

void build_chip(Board& board) {
    auto& sysctl = board.own(std::make_unique<SysCtl>(board));
    auto& pins = board.own(std::make_unique<PinConnect>(board));
    auto& gpio = board.own(std::make_unique<Gpio>(board));
    board.attach_system(sysctl, pins, gpio, sysctl.pconp_register());
    board.bus().map(0x400FC000u, 0x4000u, sysctl);
    board.bus().map(0x4002C000u, 0x1000u, pins);
    board.bus().map(0x2009C000u, 0x4000u, gpio);
    board.bus().map(0x40028000u, 0x1000u, gpio.interrupts());

    auto& flash = board.own(std::make_unique<Memory>(board, "FLASH", 512u * 1024u, false));
    auto& ram = board.own(std::make_unique<Memory>(board, "RAM", 32u * 1024u, true));
    auto& ahb = board.own(std::make_unique<Memory>(board, "AHBRAM", 32u * 1024u, true));
    board.bus().map(0x00000000u, 512u * 1024u, flash);
    board.bus().map(0x10000000u, 32u * 1024u, ram);
    board.bus().map(0x2007C000u, 32u * 1024u, ahb);

    auto& u0 = board.own(std::make_unique<Uart>(board, 5, 0, 6));
    board.bus().map(0x4000C000u, 0x4000u, u0, 1u << 3);
    auto& clock = board.own(std::make_unique<Rtc>(board));
    board.bus().map(0x40024000u, 0x4000u, clock, 1u << 9);
    board.bus().map(0x40088000u, 0x4000u, board.own(std::make_unique<Ssp>(board, "SSP0", 0x40088000u, 14, 1, 10)), 1u << 21);
    // TIMER3: interrupt 4, clock in PCLKSEL1 bits 15:14, power PCONP bit 23
    auto& t3 = board.own(std::make_unique<Timer>(board, "TIMER3", 0x40094000u, 4, 1, 14, 1u << 23));
    board.bus().map(0x40094000u, 0x4000u, t3, 1u << 23);
    auto& pwm = board.own(std::make_unique<Pwm>(board));
    board.bus().map(0x40018000u, 0x4000u, pwm, 1u << 6);

    for (const Block& b : kUnmodelled) {
        if (board.bus().find(b.base)) continue;
        auto& d = board.own(std::make_unique<Unmodelled>(board, b.name, b.base));
        board.bus().map(b.base, 0x4000u, d, b.pconp_bit);
    }
}

Uart& uart0(Board& board) { return *board.find<Uart>(); }
Rtc& rtc(Board& board) { return *board.find<Rtc>(); }
Timer& timer3(Board& board) { return *board.find<Timer>(); }
Pwm& pwm1(Board& board) { return *board.find<Pwm>(); }
Ssp& ssp0(Board& board) { return *ssp_at(board, 0x40088000u); }
Memory& flash(Board& board) { return *static_cast<Memory*>(board.bus().find(0x00000000u)->device); }
Memory& local_ram(Board& board) { return *static_cast<Memory*>(board.bus().find(0x10000000u)->device); }

}  // namespace sim
