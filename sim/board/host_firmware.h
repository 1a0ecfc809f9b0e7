// The firmware compiled for the host, on a board built by mini_dk::build: the
// board takes its handlers from the firmware's own vector table, and the
// firmware starts where the chip starts it, in the reset handler.
#pragma once
#include "core/board.h"

namespace sim {

// The vector table of the host build, with the slot count its start-up names.
void load_host_firmware(Board& board);
// Enters the reset handler (RAM set-up, SystemInit, main); does not return.
[[noreturn]] void start_host_firmware(Board& board);

}  // namespace sim
