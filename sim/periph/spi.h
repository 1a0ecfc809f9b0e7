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

// The bulk of a data block as a part lays it open, so that the bus moves its
// frames without a call: a frame of 8 or 16 bits in SPI mode 0 or 3 that ends
// before `end` puts the host's bytes at bytes[*at] (in) or takes the part's from
// there (out, unless what the host sends could start a command: a byte 01xxxxxx).
// The part's own position moves on; what does not fit goes to the part.
struct SpiWindow {
    static constexpr uint32_t kMiss = ~0u;
    uint8_t* bytes = nullptr;   // null: no window
    unsigned* at = nullptr;
    unsigned end = 0;
    bool out = false;

    // What the part shifts back for the frame's `n` bytes, or kMiss.
    uint32_t take(uint32_t mosi, unsigned n) {
        if (*at + n >= end) return kMiss;
        uint8_t* p = bytes + *at;
        if (out) {
            if ((mosi & 0xC0u) == 0x40u || (n == 2 && (mosi & 0xC000u) == 0x4000u)) return kMiss;
            *at += n;
            return n == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
        }
        if (n == 2) *p++ = uint8_t(mosi >> 8);
        *p = uint8_t(mosi);
        *at += n;
        return n == 2 ? 0xFFFFu : 0xFFu;   // the part has nothing to send: MISO high
    }
};

class SpiDevice {
public:
    SpiWindow window;   // see SpiWindow; the part opens and closes it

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
