// The firmware's side of the seam: every register access, busy-wait pass and
// sleep of the host build lands here and moves the board's virtual time.
#include "host_cpu.h"

#include "core/board.h"

uint32_t host_bus_read(uint32_t addr, unsigned width) { return sim::Board::firmware_read(addr, width); }
void host_bus_write(uint32_t addr, uint32_t value, unsigned width) { sim::Board::firmware_write(addr, value, width); }
uint32_t host_nop_allowance = 0;
void host_nop_slow(void) { sim::Board::get().nop(); }
void host_wfi(void) { sim::Board::get().wfi(); }
void host_set_primask(int masked) { sim::Board::get().set_primask(masked != 0); }
void host_halt(const char* what) { sim::Board::get().fault(std::string("reached ") + what); }
