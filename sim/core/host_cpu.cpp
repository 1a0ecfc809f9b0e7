// The firmware's side of the seam: every busy-wait pass and sleep of the host
// build lands here and moves the board's virtual time. The register accesses,
// host_bus_read and host_bus_write, are defined with the board's access code
// (board.cpp), which is inlined into them.
#include "host_cpu.h"

#include "core/board.h"

uint32_t host_nop_allowance = 0;
void host_nop_slow(void) { sim::Board::get().nop(); }
void host_wfi(void) { sim::Board::get().wfi(); }
void host_set_primask(int masked) { sim::Board::get().set_primask(masked != 0); }
void host_halt(const char* what) { sim::Board::get().fault(std::string("reached ") + what); }
