// The simulator's front end, shared by lpc1768-sim (the firmware built for the
// host) and lpc1768-emu (the ARM image executed instruction by instruction):
// options, the off-chip parts, the console on a pipe, the terminal or a
// pseudo-terminal, the time limit and the exit statuses.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/board.h"
#include "frontend.h"

namespace sim {

// How the firmware runs on the board.
struct FirmwareRunner {
    const char* program = "lpc1768-sim";            // prefix of every message
    const char* synopsis = "lpc1768-sim [options]";  // first line of the usage text
    const char* extra_usage = "";                    // usage lines of options of this runner only
    // After the chip is built and before any file is touched: false with a message stops
    // the simulator with exit status 2.
    std::function<bool(Board&, Frontend&, std::string& error)> prepare;
    // Enters the reset handler once the console is wired; does not return.
    std::function<void(Board&)> start;
};

// argv is the whole command line (a reset re-executes it); options are the simulator
// options in it. Returns the exit status when the simulator stops before the firmware runs.
int run_simulator(char** argv, const std::vector<std::string>& options, const FirmwareRunner& runner);

}  // namespace sim
