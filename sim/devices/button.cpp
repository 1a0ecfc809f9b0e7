#include "devices/button.h"

#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/sysctl.h"

namespace sim {

void Button::set(bool pressed) {
    pressed_ = pressed;
    board_.gpio().drive(kPort, kPin, !pressed);
    if (board_.pins().function(kPort, kPin) == kEintFunction) board_.sysctl().eint_input(kEint, !pressed);
}

void Button::click() {
    board_.scheduler().cancel(release_);
    press();
    release_ = board_.scheduler().at(board_.now() + kClickHold, [this] { release(); });
}

}  // namespace sim
