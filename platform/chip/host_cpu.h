// The firmware's only way into the simulated board (host build only).
// Implemented by the simulator's core; the firmware never includes sim/.
#pragma once
#include <stdint.h>

uint32_t host_bus_read(uint32_t addr, unsigned width);
void host_bus_write(uint32_t addr, uint32_t value, unsigned width);
void host_nop(void);        // one pass of a counted busy-wait loop
void host_wfi(void);        // sleep until the next interrupt
void host_set_primask(int masked);
// A fault or default handler was reached: the simulated board stops (exit status 3).
[[noreturn]] void host_halt(const char* what);
