// Clock set-up: 12 MHz crystal, PLL0 to 400 MHz, processor clock 100 MHz, peripheral
// clocks 25 MHz, USB clock 48 MHz from PLL1; peripheral power and flash timing.
#pragma once
#include <stdint.h>

constexpr uint32_t XTAL = 12000000u;

extern "C" {
// Processor clock in Hz; the set-up gives the constant it is initialised with.
extern uint32_t SystemCoreClock;
// Runs once from the reset path, before main and with no interrupt enabled.
void SystemInit(void);
}
