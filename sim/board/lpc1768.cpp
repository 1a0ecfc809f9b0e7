#include "board/lpc1768.h"

#include <cstdio>
#include <map>

#include "lpc17xx_map.h"
#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/pwm.h"
#include "periph/rtc.h"
#include "periph/ssp.h"
#include "periph/sysctl.h"
#include "periph/timer.h"
#include "periph/uart.h"
#include "periph/uart1.h"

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

// Blocks of the chip's memory map that exist but are not modelled.
constexpr const LpcBlock* kUnmodelled[] = {
    &LPC_WDT, &LPC_TIMER0, &LPC_TIMER1, &LPC_UART1, &LPC_I2C0, &LPC_SPI,   &LPC_SSP1, &LPC_ADC,
    &LPC_CAN, &LPC_I2C1,   &LPC_DAC,    &LPC_TIMER2, &LPC_UART2, &LPC_UART3, &LPC_I2C2, &LPC_I2S,
    &LPC_RIT, &LPC_MCPWM,  &LPC_QEI,
};

}  // namespace

namespace {
// A peripheral model mapped over its block, powered through its PCONP bit.
template <typename Model>
Model& map_block(Board& board, const LpcBlock& block, std::unique_ptr<Model> model) {
    Model& m = board.own(std::move(model));
    board.bus().map(block.base, LPC_APB_BLOCK_SIZE, m, block.pconp);
    return m;
}
}  // namespace

void build_chip(Board& board) {
    auto& sysctl = board.own(std::make_unique<SysCtl>(board));
    auto& pins = board.own(std::make_unique<PinConnect>(board));
    auto& gpio = board.own(std::make_unique<Gpio>(board));
    board.attach_system(sysctl, pins, gpio, sysctl.pconp_register());
    board.bus().map(LPC_SC_BASE, LPC_APB_BLOCK_SIZE, sysctl);
    board.bus().map(LPC_PINCON_BASE, LPC_PINCON_SIZE, pins);
    board.bus().map(LPC_GPIO_BASE, LPC_GPIO_SIZE, gpio);
    board.bus().map(LPC_GPIOINT_BLOCK, LPC_GPIOINT_SIZE, gpio.interrupts());

    auto& flash = board.own(std::make_unique<Memory>(board, "FLASH", LPC_FLASH_SIZE, false));
    auto& ram = board.own(std::make_unique<Memory>(board, "RAM", LPC_RAM_SIZE, true));
    auto& ahb = board.own(std::make_unique<Memory>(board, "AHBRAM", LPC_AHBRAM_SIZE, true));
    board.bus().map(LPC_FLASH_BASE, LPC_FLASH_SIZE, flash);
    board.bus().map(LPC_RAM_BASE, LPC_RAM_SIZE, ram);
    board.bus().map(LPC_AHBRAM_BASE, LPC_AHBRAM_SIZE, ahb);

    map_block(board, LPC_UART0, std::make_unique<Uart>(board, LPC_UART0));
    map_block(board, LPC_UART1, std::make_unique<Uart1>(board));
    map_block(board, LPC_RTC, std::make_unique<Rtc>(board));
    map_block(board, LPC_SSP0, std::make_unique<Ssp>(board, LPC_SSP0));
    map_block(board, LPC_TIMER3, std::make_unique<Timer>(board, LPC_TIMER3));
    map_block(board, LPC_PWM1, std::make_unique<Pwm>(board));

    for (const LpcBlock* b : kUnmodelled) {
        if (board.bus().find(b->base)) continue;
        map_block(board, *b, std::make_unique<Unmodelled>(board, b->name, b->base));
    }
}

Uart& uart0(Board& board) { return *static_cast<Uart*>(board.bus().find(LPC_UART0_BASE)->device); }
Rtc& rtc(Board& board) { return *board.find<Rtc>(); }
Timer& timer3(Board& board) { return *board.find<Timer>(); }
Pwm& pwm1(Board& board) { return *board.find<Pwm>(); }
Ssp& ssp0(Board& board) { return *ssp_at(board, LPC_SSP0_BASE); }
Memory& flash(Board& board) { return *static_cast<Memory*>(board.bus().find(LPC_FLASH_BASE)->device); }
Memory& local_ram(Board& board) { return *static_cast<Memory*>(board.bus().find(LPC_RAM_BASE)->device); }

}  // namespace sim
