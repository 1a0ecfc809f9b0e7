// How fast the simulated board runs: virtual seconds per wall-clock second
// while the monitor waits for input, and while it streams console output
// (the help text, over and over), from the first prompt on (board bring-up
// is left out). Each figure runs in its own process,
// since the firmware starts once per process.
//
//   bench_board [--before BUILD]   runs both and prints a table; with --before,
//                                  the same figures of another build tree (an
//                                  older version's bench_board) side by side
//   bench_board idle N     N virtual seconds waiting at the prompt (6000 in the table)
//   bench_board stream N   N virtual seconds of "?" commands (300 in the table)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "board/host_firmware.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/uart.h"

namespace {

std::chrono::steady_clock::time_point g_start;
sim::Time g_virtual_start = 0;
bool g_started = false;
uint64_t g_bytes_out = 0;
std::string g_feed;
size_t g_feed_pos = 0;

int run(const char* mode, double seconds) {
    static sim::Board board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    sim::load_host_firmware(board);
    sim::Uart& u = sim::uart0(board);
    u.on_transmit = [](uint8_t) { ++g_bytes_out; };
    const bool stream = std::strcmp(mode, "stream") == 0;
    board.on_idle = [&u, stream] {
        if (!u.listening()) return false;  // still in board bring-up: not measured
        if (!g_started) {
            g_started = true;
            g_start = std::chrono::steady_clock::now();
            g_virtual_start = board.now();
            g_bytes_out = 0;
        }
        if (!stream || !u.rx_fifo_empty()) return false;
        if (g_feed_pos == g_feed.size()) g_feed_pos = 0;
        u.receive(uint8_t(g_feed[g_feed_pos++]));
        return true;
    };
    g_feed = "?\r";
    board.time_limit = sim::Time(seconds * 1e12);
    board.on_time_limit = [mode] {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
        const double virt = double(board.now() - g_virtual_start) / 1e12;
        std::printf("%-8s %10.1f virtual s %10.3f wall s %12.1f virtual s per wall s %10llu bytes out\n", mode,
                    virt, wall, virt / wall, (unsigned long long)g_bytes_out);
        std::fflush(stdout);
        std::_Exit(0);
    };
    sim::start_host_firmware(board);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--before") != 0) return run(argv[1], std::atof(argv[2]));
    std::vector<std::pair<std::string, std::string>> builds;   // label, bench_board to run
    if (argc == 3) builds.push_back({"before", std::string(argv[2]) + "/bench/board/bench_board"});
    builds.push_back({argc == 3 ? "after" : "", argv[0]});
    std::printf("simulated board speed (host build of the firmware)\n");
    std::fflush(stdout);
    for (const char* args : {"idle 6000", "stream 300"})
        for (const auto& [label, program] : builds) {
            if (!label.empty()) std::printf("%s: ", label.c_str());
            std::fflush(stdout);
            const std::string cmd = "'" + program + "' " + args;
            if (std::system(cmd.c_str()) != 0) return 1;
        }
    return 0;
}
