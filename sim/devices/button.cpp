#include "devices/button.h"

#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/sysctl.h"

namespace sim {

void Button::set(bool pressed) {
    pressed_ = pressed;
    board_.gpio().drive(wiring_.port, wiring_.pin, !pressed);
    if (board_.pins().function(wiring_.port, wiring_.pin) == wiring_.eint_function)
        board_.sysctl().eint_input(int(wiring_.eint), !pressed);
}

void Button::click() {
    board_.scheduler().cancel(release_);
    press();
    release_ = board_.scheduler().at(board_.now() + kClickHold, [this] { release(); });
}

}  // namespace sim
