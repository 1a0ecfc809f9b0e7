// Clock set-up: 12 MHz crystal, PLL0 to 400 MHz, processor clock 100 MHz, peripheral
// clocks 25 MHz, USB clock 48 MHz from PLL1; peripheral power and flash timing.
#pragma once
#include <stdint.h>

#include "system_LPC17xx.h"

constexpr uint32_t XTAL = 12000000u;
