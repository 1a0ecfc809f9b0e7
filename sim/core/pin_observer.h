// Watchers of the board's pins: the value-change trace, a live window.
//
// A model tells the watcher what it did on its pins, in its own terms (a UART
// character, an SSP frame, a change of PWM1's waveform); the watcher turns that
// into edges. A report may concern the past (a frame is delivered at the next
// register access after it ended) or the future (a character's bits are all
// known when it starts). Level changes of GPIO pins come through
// Gpio::on_change. Every hook is one test of Board::pin_observer, which stays
// null while nobody watches, so an unwatched board pays nothing more.
// Watchers come and go through watch_pins/unwatch_pins, which share that one
// pointer among several of them.
#pragma once
#include <cstdint>

#include "core/scheduler.h"

namespace sim {

class Board;

class PinObserver {
public:
    virtual ~PinObserver() = default;
    // A character of the UART at `base`: its start bit begins at `start` and its
    // last stop bit ends at `start + length`; `lcr` is the line control that
    // framed it (word length, parity, stop bits).
    virtual void uart_char(uint32_t base, bool transmit, uint8_t byte, uint32_t lcr, Time start, Time length) {
        (void)base, (void)transmit, (void)byte, (void)lcr, (void)start, (void)length;
    }
    // A frame the SSP at `base` clocked from `start` to `end`: `bits` bits, MSB
    // first, with the clock polarity and phase it was sent with.
    struct SspFrame {
        uint32_t mosi, miso;
        unsigned bits;
        bool cpol, cpha;
        Time start, end;
    };
    virtual void ssp_frame(uint32_t base, const SspFrame& frame) { (void)base, (void)frame; }
    // PWM1's outputs follow new settings from `at` on (a latch through LER, a
    // match written outside PWM mode, the counter started or stopped).
    virtual void pwm_changed(Time at) { (void)at; }
};

// Start and stop telling `observer` what the board's models do on its pins.
// A watcher may stop itself from inside one of its hooks.
void watch_pins(Board& board, PinObserver& observer);
void unwatch_pins(Board& board, PinObserver& observer);

}  // namespace sim
