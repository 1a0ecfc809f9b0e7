// Fast GPIO ports 0..4 (FIOxDIR/MASK/PIN/SET/CLR, any access width) and the
// GPIO interrupt registers of ports 0 and 2.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

class GpioInterrupts : public RegisterDevice {
public:
    explicit GpioInterrupts(Board& board);
    // Called by the ports on every level change of a port-0 or port-2 pin.
    void edge(unsigned port, uint32_t rose, uint32_t fell);

private:
    void update_line();
    uint32_t en_r_[2] = {}, en_f_[2] = {}, stat_r_[2] = {}, stat_f_[2] = {};
};

class Gpio : public RegisterDevice {
public:
    static constexpr unsigned kPorts = LPC_GPIO_PORTS;
    explicit Gpio(Board& board);
    void reset() override;
    // Word accesses of FIOPIN, FIOSET and FIOCLR, the ones the firmware polls and
    // toggles most, skip the table's call; everything else goes through the table.
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;

    // What an external part drives onto an input pin (true = high). Undriven pins read high (pull-up).
    void drive(unsigned port, unsigned pin, bool level);
    void release(unsigned port, unsigned pin);
    bool level(unsigned port, unsigned pin) const { return (levels(port) >> pin) & 1u; }
    uint32_t levels(unsigned port) const;   // generation() changes whenever they do
    uint32_t dir(unsigned port) const { return dir_[port]; }
    uint32_t latch(unsigned port) const { return latch_[port]; }

    // Listener for level changes of a port: (old levels, new levels).
    using Listener = std::function<void(uint32_t, uint32_t)>;
    void on_change(unsigned port, Listener fn) { listeners_[port].push_back(std::move(fn)); }

    GpioInterrupts& interrupts() { return irq_; }

private:
    void set_latch(unsigned port, uint32_t latch);
    uint32_t read_pin(unsigned port) const { return levels(port) & ~mask_[port]; }
    void write_pin(unsigned port, uint32_t v) { set_latch(port, (latch_[port] & mask_[port]) | (v & ~mask_[port])); }
    void write_set(unsigned port, uint32_t v) { set_latch(port, latch_[port] | (v & ~mask_[port])); }
    void write_clr(unsigned port, uint32_t v) { set_latch(port, latch_[port] & ~(v & ~mask_[port])); }
    void set_dir(unsigned port, uint32_t dir);
    void changed(unsigned port, uint32_t before);

    uint32_t dir_[kPorts], mask_[kPorts], latch_[kPorts];
    uint32_t driven_[kPorts] = {}, ext_[kPorts] = {};
    std::vector<Listener> listeners_[kPorts];
    GpioInterrupts irq_;
};

}  // namespace sim
