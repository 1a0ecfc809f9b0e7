#include "periph/gpio.h"

#include <cstdio>

#include "core/nvic.h"
#include "lpc17xx_map.h"

namespace sim {

namespace {
uint32_t width_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u; }
}  // namespace

GpioInterrupts::GpioInterrupts(Board& board) : RegisterDevice(board, "GPIOINT", LPC_GPIOINT_BLOCK) {
    using namespace lpc17xx::gpioint;
    constexpr uint32_t kFirst = LPC_GPIOINT_BASE - LPC_GPIOINT_BLOCK;
    reg(kFirst + IOIntStatus, "IOIntStatus", [this] { return ((stat_r_[0] | stat_f_[0]) ? 1u : 0u) | ((stat_r_[1] | stat_f_[1]) ? 4u : 0u); }, {});
    for (unsigned i = 0; i < 2; ++i) {
        const uint32_t port = kFirst + PORT2 * i;
        reg(port + IOIntStatR, i ? "IO2IntStatR" : "IO0IntStatR", [this, i] { return stat_r_[i]; }, {});
        reg(port + IOIntStatF, i ? "IO2IntStatF" : "IO0IntStatF", [this, i] { return stat_f_[i]; }, {});
        reg(port + IOIntClr, i ? "IO2IntClr" : "IO0IntClr", {}, [this, i](uint32_t v) {
            stat_r_[i] &= ~v;
            stat_f_[i] &= ~v;
            update_line();
        });
        reg(port + IOIntEnR, i ? "IO2IntEnR" : "IO0IntEnR", &en_r_[i], 0);
        reg(port + IOIntEnF, i ? "IO2IntEnF" : "IO0IntEnF", &en_f_[i], 0);
    }
}

void GpioInterrupts::edge(unsigned port, uint32_t rose, uint32_t fell) {
    if (port != 0 && port != 2) return;
    const unsigned i = port / 2;
    stat_r_[i] |= rose & en_r_[i];
    stat_f_[i] |= fell & en_f_[i];
    update_line();
}

void GpioInterrupts::update_line() {
    board_.nvic().set_line(EINT3_IRQn,  // the GPIO interrupts share EINT3's request line
                           (stat_r_[0] | stat_f_[0] | stat_r_[1] | stat_f_[1]) != 0);
}

Gpio::Gpio(Board& board) : board_(board), irq_(board) {}

void Gpio::reset() {
    for (unsigned p = 0; p < kPorts; ++p) dir_[p] = mask_[p] = latch_[p] = 0;
}

uint32_t Gpio::levels(unsigned port) const {
    const uint32_t inputs = (ext_[port] & driven_[port]) | ~driven_[port];  // undriven inputs are pulled up
    return (latch_[port] & dir_[port]) | (inputs & ~dir_[port]);
}

void Gpio::changed(unsigned port, uint32_t before) {
    const uint32_t after = levels(port);
    if (after == before) return;
    irq_.edge(port, ~before & after, before & ~after);
    for (auto& fn : listeners_[port]) fn(before, after);
}

void Gpio::set_latch(unsigned port, uint32_t latch) {
    const uint32_t before = levels(port);
    latch_[port] = latch;
    changed(port, before);
}

void Gpio::set_dir(unsigned port, uint32_t dir) {
    const uint32_t before = levels(port);
    dir_[port] = dir;
    changed(port, before);
}

void Gpio::drive(unsigned port, unsigned pin, bool level) {
    const uint32_t before = levels(port);
    driven_[port] |= 1u << pin;
    if (level) ext_[port] |= 1u << pin;
    else ext_[port] &= ~(1u << pin);
    changed(port, before);
}

void Gpio::release(unsigned port, unsigned pin) {
    const uint32_t before = levels(port);
    driven_[port] &= ~(1u << pin);
    changed(port, before);
}

uint32_t Gpio::read(uint32_t offset, unsigned width) {
    const unsigned port = offset / LPC_GPIO_PORT_STRIDE, reg = offset % LPC_GPIO_PORT_STRIDE;
    const unsigned shift = (reg & 3u) * 8u;
    if (port >= kPorts) return 0;
    uint32_t v;
    switch (reg & ~3u) {
    case lpc17xx::gpio::FIODIR: v = dir_[port]; break;
    case lpc17xx::gpio::FIOMASK: v = mask_[port]; break;
    case lpc17xx::gpio::FIOPIN: v = levels(port) & ~mask_[port]; break;
    case lpc17xx::gpio::FIOSET: v = latch_[port] & ~mask_[port]; break;  // FIOSET reads back the output latch
    default: {
        char buf[80];
        std::snprintf(buf, sizeof buf, "GPIO: read of unknown register 0x%08X", LPC_GPIO_BASE + offset);
        board_.warn(buf);
        return 0;
    }
    }
    return (v >> shift) & width_mask(width);
}

void Gpio::write(uint32_t offset, uint32_t value, unsigned width) {
    const unsigned port = offset / LPC_GPIO_PORT_STRIDE, reg = offset % LPC_GPIO_PORT_STRIDE;
    if (port >= kPorts) return;
    const unsigned shift = (reg & 3u) * 8u;
    const uint32_t lanes = width_mask(width) << shift;  // only the bytes written change
    const uint32_t v = (value << shift) & lanes;
    const uint32_t m = mask_[port];
    switch (reg & ~3u) {
    case lpc17xx::gpio::FIODIR: set_dir(port, (dir_[port] & ~lanes) | v); break;
    case lpc17xx::gpio::FIOMASK: mask_[port] = (m & ~lanes) | v; break;
    case lpc17xx::gpio::FIOPIN: set_latch(port, (latch_[port] & (~lanes | m)) | (v & ~m)); break;
    case lpc17xx::gpio::FIOSET: set_latch(port, latch_[port] | (v & ~m)); break;
    case lpc17xx::gpio::FIOCLR: set_latch(port, latch_[port] & ~(v & ~m)); break;
    default: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "GPIO: write of unknown register 0x%08X = 0x%08X", LPC_GPIO_BASE + offset, value);
        board_.warn(buf);
    }
    }
}

}  // namespace sim
