// --trace FILE.vcd: a value-change dump of the board's pins, for GTKWave,
// PulseView and sigrok's protocol decoders.
//
// The edges are made from what the models report (UART characters, SSP
// frames, PWM1 waveforms, GPIO level changes), never by clocking the models
// bit by bit. Reports arrive out of time order (a frame is delivered after it
// ended, a character's bits are known when it starts), so edges wait in a
// buffer and are written, sorted, once no model can still report anything
// earlier.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/board.h"

namespace sim {

// A pin of the board as the trace knows it.
struct TracePin {
    enum class Role : uint8_t { level, txd, rxd, sck, miso, mosi, pwm };
    const char* name;      // signal name: the pin and what it carries, e.g. "P0.2_TXD0"
    unsigned port, pin;
    Role role;             // level: the pin's GPIO level; otherwise driven by a peripheral
    unsigned function;     // pin function of that peripheral (role != level)
    unsigned channel;      // PWM1 output (role == pwm)
    const char* group;
};

// Every pin the trace can show, in signal order.
const std::vector<TracePin>& trace_pins();
// "uart0,P1.25_CARD_DETECT,P3.25": groups, full pin names or "Px.y"; false
// with a message naming the item it does not know.
bool parse_trace_pins(const std::string& list, std::vector<const TracePin*>& out, std::string& error);

}  // namespace sim
