// How fast the host build of the firmware runs on the simulated board: virtual
// seconds per wall-clock second while the monitor waits for input, and while it
// streams console output (the help text, over and over), from the first prompt on
// (board bring-up is left out). Each figure runs in its own process,
// since the firmware starts once per process.
//
//   bench_board [--before BUILD] [--runs N]   runs both N times (3) and prints a table
//                                  of the medians; with --before, the same figures of
//                                  another build tree (an older version's bench_board)
//                                  side by side, the builds taking turns
//   bench_board idle N     N virtual seconds waiting at the prompt (6000 in the table)
//   bench_board stream N   N virtual seconds of "?" commands (300 in the table)
#include <cstdlib>
#include <cstring>

#include "../support/console_speed.h"
#include "board/host_firmware.h"

int main(int argc, char** argv) {
    if (argc == 3 && argv[1][0] != '-')
        return bench::console_speed(
            argv[1], std::strcmp(argv[1], "stream") == 0, std::atof(argv[2]), sim::load_host_firmware,
            [](sim::Board& board) { sim::start_host_firmware(board); });
    return bench::console_speed_table(argc, argv, "simulated board speed (host build of the firmware)",
                                      "bench/board/bench_board", {"idle 6000", "stream 300"});
}
