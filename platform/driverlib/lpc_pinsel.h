// Pin connect block: function, resistor mode and open-drain setting of one pin.
#pragma once
#include <stdint.h>

// Pinmode values
constexpr uint8_t PINSEL_PINMODE_PULLUP = 0, PINSEL_PINMODE_REPEATER = 1, PINSEL_PINMODE_TRISTATE = 2,
                  PINSEL_PINMODE_PULLDOWN = 3;
// OpenDrain values
constexpr uint8_t PINSEL_PINMODE_NORMAL = 0, PINSEL_PINMODE_OPENDRAIN = 1;
// Funcnum values: 0 is GPIO, 1 to 3 the pin's alternate functions.
constexpr uint8_t PINSEL_FUNC_0 = 0, PINSEL_FUNC_1 = 1, PINSEL_FUNC_2 = 2, PINSEL_FUNC_3 = 3;

struct PINSEL_CFG_Type {
    uint8_t Portnum;    // 0..4
    uint8_t Pinnum;     // 0..31
    uint8_t Funcnum;    // PINSEL_FUNC_x
    uint8_t Pinmode;    // PINSEL_PINMODE_PULLUP ... PULLDOWN
    uint8_t OpenDrain;  // PINSEL_PINMODE_NORMAL or PINSEL_PINMODE_OPENDRAIN
};

// Writes the pin's fields in PINSELn, PINMODEn and PINMODE_ODn; other pins keep theirs.
void PINSEL_ConfigPin(const PINSEL_CFG_Type* cfg);
