// lpc1768-sim: the firmware built for the host runs on the simulated board; the
// board calls its handlers from the firmware's own vector table.
#include "board/host_firmware.h"
#include "simulator.h"

int main(int argc, char** argv) {
    sim::FirmwareRunner host;
    host.prepare = [](sim::Board& board, sim::Frontend&, std::string&) {
        sim::load_host_firmware(board);
        return true;
    };
    host.start = [](sim::Board& board) { sim::start_host_firmware(board); };
    return sim::run_simulator(argv, std::vector<std::string>(argv + 1, argv + argc), host);
}
