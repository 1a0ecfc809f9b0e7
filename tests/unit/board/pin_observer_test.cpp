// Several watchers of the pins share the board's one pointer.
#include <gtest/gtest.h>

#include "core/board.h"
#include "core/pin_observer.h"

namespace {

struct Counting : sim::PinObserver {
    sim::Board* board = nullptr;
    int heard = 0;
    bool stop_in_hook = false;
    void pwm_changed(sim::Time) override {
        ++heard;
        if (stop_in_hook) sim::unwatch_pins(*board, *this);
    }
};

// A second watcher must not silence the first, and one that stops from inside
// its own hook must neither crash the report nor take the others with it.
TEST(PinObserver, WatchersComeAndGoWithoutSilencingEachOther) {
    sim::Board board;
    Counting a, b, c;
    b.board = &board;
    b.stop_in_hook = true;
    sim::watch_pins(board, a);
    EXPECT_EQ(board.pin_observer, &a);  // one watcher: no fan-out between the model and it
    sim::watch_pins(board, b);
    sim::watch_pins(board, c);
    board.pin_observer->pwm_changed(0);
    board.pin_observer->pwm_changed(0);
    EXPECT_EQ(a.heard, 2);
    EXPECT_EQ(b.heard, 1);
    EXPECT_EQ(c.heard, 2);
    sim::unwatch_pins(board, c);
    EXPECT_EQ(board.pin_observer, &a);
    sim::unwatch_pins(board, a);
    EXPECT_EQ(board.pin_observer, nullptr);
}

}  // namespace
