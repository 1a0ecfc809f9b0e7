// lpc1768-sim: the firmware built for the host runs on the simulated board; the
// board calls its handlers from the firmware's own vector table.
#include "simulator.h"

extern "C" const sim::Handler g_pfnVectors[];

namespace {
constexpr size_t kVectorSlots = 51;
}

int main(int argc, char** argv) {
    sim::FirmwareRunner host;
    host.prepare = [](sim::Board& board, sim::Frontend&, std::string&) {
        board.set_vector_table(g_pfnVectors, kVectorSlots);
        return true;
    };
    host.start = [](sim::Board& board) { board.vector(1)(); };
    return sim::run_simulator(argv, std::vector<std::string>(argv + 1, argv + argc), host);
}
