// The chip's clock set-up as a platform kit names it: the processor clock and the
// function the reset path runs first (both defined by the firmware's system_init.cpp).
#pragma once
#include <stdint.h>

extern "C" {
// Processor clock in Hz; the set-up gives the constant it is initialised with.
extern uint32_t SystemCoreClock;
// Runs once from the reset path, before main and with no interrupt enabled.
void SystemInit(void);
}
