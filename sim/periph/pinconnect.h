// Pin connect block: the function, mode and open-drain setting of every pin.
#pragma once
#include <cstdint>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

class PinConnect : public RegisterDevice {
public:
    explicit PinConnect(Board& board);
    // Function 0..3 selected for port.pin (0 = GPIO).
    unsigned function(unsigned port, unsigned pin) const {
        return (pinsel_[port * 2 + pin / 16] >> ((pin % 16) * 2)) & 3u;
    }
    unsigned mode(unsigned port, unsigned pin) const {
        return (pinmode_[port * 2 + pin / 16] >> ((pin % 16) * 2)) & 3u;
    }
private:
    uint32_t pinsel_[lpc17xx::pincon::PINSELS] = {};
    uint32_t pinmode_[lpc17xx::pincon::PINMODES] = {};
    uint32_t od_[lpc17xx::pincon::PINMODE_ODS] = {};
    uint32_t i2cpadcfg_ = 0;
};

}  // namespace sim
