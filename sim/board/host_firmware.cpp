#include "board/host_firmware.h"

#include <cstdlib>

#include "startup.h"

namespace sim {

void load_host_firmware(Board& board) { board.set_vector_table(g_pfnVectors, VECTOR_SLOTS); }

void start_host_firmware(Board& board) {
    board.vector(1)();
    std::abort();   // the reset handler never returns
}

}  // namespace sim
