// A push-button to ground on a GPIO pin: pressing pulls the pin low. While the
// pin carries its external-interrupt function the level also reaches that EINT input.
#pragma once
#include "core/board.h"

namespace sim {

class Button : public Device {
public:
    static constexpr Time kClickHold = 100 * kMs;

    struct Wiring {
        unsigned port, pin;
        unsigned eint;            // the EINT input the pin reaches ...
        unsigned eint_function;   // ... while it carries this function
    };
    Button(Board& board, const Wiring& wiring) : board_(board), wiring_(wiring) {}
    const char* name() const override { return "BUTTON"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}

    void press() { set(true); }
    void release() { set(false); }
    // Press now and release after kClickHold of virtual time.
    void click();
    bool pressed() const { return pressed_; }

private:
    void set(bool pressed);
    Board& board_;
    Wiring wiring_;
    bool pressed_ = false;
    Scheduler::Id release_ = 0;
};

}  // namespace sim
