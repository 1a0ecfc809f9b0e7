// An off-chip part on an SSP bus, and how it is wired to the chip's pins.
#pragma once
#include <cstdint>

namespace sim {

struct SpiFrame {
    uint32_t mosi;     // the master's frame, right-aligned
    unsigned bits;     // 4..16
    bool cpol;         // clock idles high
    bool cpha;         // data captured on the second edge
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One frame while the part is selected; returns what it shifts back (right-aligned).
    virtual uint32_t exchange(const SpiFrame& frame) = 0;
    // The part's chip select went active (true) or inactive (false).
    virtual void select(bool) {}
    // The same frame with the virtual time (picoseconds) at which its last bit
    // was clocked: what the bus calls. Every part has its own, so that the call
    // for each frame goes straight to it.
    virtual uint32_t exchange_at(const SpiFrame& frame, uint64_t when_ps) = 0;
    // Clock cycles that reached the part's SCK pin while it was not selected
    // (an SD card counts them after power-up).
    virtual void clocks(unsigned cycles) { (void)cycles; }
    // Whether clocks() matters to the part: one that ignores them is not told,
    // which spares a call for every frame another part hears.
    virtual bool counts_clocks() const { return true; }
};

struct PinRef {
    unsigned port, pin, function;   // function: the pin-select value that routes it to the SSP
};

// A part hears the bus only while its SCK, MISO and MOSI pins carry the SSP
// function and its chip select (a GPIO pin) is low.
struct SpiWiring {
    PinRef sck, miso, mosi;
    unsigned cs_port, cs_pin;
};

}  // namespace sim
