// The push-button on P2.10: pressing pulls the pin low. While the pin carries
// its EINT0 function the level also reaches the external-interrupt input.
#pragma once
#include "core/board.h"

namespace sim {

class Button : public Device {
public:
    static constexpr unsigned kPort = 2, kPin = 10, kEint = 0, kEintFunction = 1;
    static constexpr Time kClickHold = 100 * kMs;

    explicit Button(Board& board) : board_(board) {}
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
    bool pressed_ = false;
    Scheduler::Id release_ = 0;
};

// The button owned by the board.
inline Button& mount_button(Board& board) { return board.own(std::make_unique<Button>(board)); }

}  // namespace sim
