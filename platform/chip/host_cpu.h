// The firmware's only way into the simulated board (host build only).
// Implemented by the simulator's core; the firmware never includes sim/.
#pragma once
#include <stdint.h>

uint32_t host_bus_read(uint32_t addr, unsigned width);
void host_bus_write(uint32_t addr, uint32_t value, unsigned width);
// One pass of a counted busy-wait loop. The board hands out an allowance of
// passes that no event, time limit or pacing point can fall within: those only
// count down here, and the board adds their time at its next call.
extern uint32_t host_nop_allowance;
void host_nop_slow(void);
static inline void host_nop(void) {
    if (host_nop_allowance) --host_nop_allowance;
    else host_nop_slow();
}
void host_wfi(void);        // sleep until the next interrupt
void host_set_primask(int masked);
// A fault or default handler was reached: the simulated board stops (exit status 3).
[[noreturn]] void host_halt(const char* what);
