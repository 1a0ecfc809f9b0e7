#include "periph/gpio.h"

#include <cstdio>

#include "core/nvic.h"
#include "lpc17xx_map.h"

namespace sim {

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
    reset();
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

Gpio::Gpio(Board& board) : RegisterDevice(board, "GPIO", LPC_GPIO_BASE), irq_(board) {
    using namespace lpc17xx::gpio;
    static const char* kNames[kPorts][5] = {
        {"FIO0DIR", "FIO0MASK", "FIO0PIN", "FIO0SET", "FIO0CLR"}, {"FIO1DIR", "FIO1MASK", "FIO1PIN", "FIO1SET", "FIO1CLR"},
        {"FIO2DIR", "FIO2MASK", "FIO2PIN", "FIO2SET", "FIO2CLR"}, {"FIO3DIR", "FIO3MASK", "FIO3PIN", "FIO3SET", "FIO3CLR"},
        {"FIO4DIR", "FIO4MASK", "FIO4PIN", "FIO4SET", "FIO4CLR"}};
    // Any access width: a byte or half-word write changes only its lanes (FIOSET and
    // FIOCLR act on the ones written); FIOMASK keeps masked bits from FIOPIN, FIOSET, FIOCLR.
    for (unsigned p = 0; p < kPorts; ++p) {
        const uint32_t at = LPC_GPIO_PORT_STRIDE * p;
        const char* const* n = kNames[p];
        reg(at + FIODIR, n[0], [this, p] { return dir_[p]; }, [this, p](uint32_t v) { set_dir(p, v); }, {},
            [this, p] { return dir_[p]; });
        reg(at + FIOMASK, n[1], &mask_[p], 0);
        reg(at + FIOPIN, n[2], [this, p] { return read_pin(p); }, [this, p](uint32_t v) { write_pin(p, v); }, {},
            [this, p] { return latch_[p]; });
        // FIOSET reads back the output latch
        reg(at + FIOSET, n[3], [this, p] { return latch_[p] & ~mask_[p]; }, [this, p](uint32_t v) { write_set(p, v); });
        reg(at + FIOCLR, n[4], {}, [this, p](uint32_t v) { write_clr(p, v); });
    }
    reset();
}

uint32_t Gpio::read(uint32_t offset, unsigned width) {
    const unsigned port = offset / LPC_GPIO_PORT_STRIDE;
    if (width == 4 && port < kPorts && offset % LPC_GPIO_PORT_STRIDE == lpc17xx::gpio::FIOPIN) return read_pin(port);
    return RegisterDevice::read(offset, width);
}

void Gpio::write(uint32_t offset, uint32_t value, unsigned width) {
    const unsigned port = offset / LPC_GPIO_PORT_STRIDE;
    if (width == 4 && port < kPorts) {
        switch (offset % LPC_GPIO_PORT_STRIDE) {
        case lpc17xx::gpio::FIOPIN: return write_pin(port, value);
        case lpc17xx::gpio::FIOSET: return write_set(port, value);
        case lpc17xx::gpio::FIOCLR: return write_clr(port, value);
        default: break;
        }
    }
    RegisterDevice::write(offset, value, width);
}

void Gpio::reset() {
    RegisterDevice::reset();
    for (unsigned p = 0; p < kPorts; ++p) dir_[p] = latch_[p] = 0;
}

uint32_t Gpio::levels(unsigned port) const {
    const uint32_t inputs = (ext_[port] & driven_[port]) | ~driven_[port];  // undriven inputs are pulled up
    return (latch_[port] & dir_[port]) | (inputs & ~dir_[port]);
}

void Gpio::changed(unsigned port, uint32_t before) {
    const uint32_t after = levels(port);
    if (after == before) return;
    note_change();   // before the listeners, which may look at the levels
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

}  // namespace sim
