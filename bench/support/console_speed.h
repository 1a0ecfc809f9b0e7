// How fast a simulated board runs the monitor's console: virtual over wall time
// while the firmware waits at the prompt ("idle") and while it prints the help
// text over and over ("stream"), from the first prompt on (board bring-up is
// left out). One figure per process, since the firmware starts once per process;
// the table runs each row of this build and of an older one (--before BUILD) in
// turn, so a drift of the machine moves both alike.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "core/board.h"
#include "periph/uart.h"

namespace bench {

struct ConsoleRun {
    std::chrono::steady_clock::time_point start;
    sim::Time virtual_start = 0;
    bool started = false;
    uint64_t bytes_out = 0;
    size_t feed_pos = 0;
};
inline ConsoleRun g_console;

// Builds the board, lets `start` run the firmware on it (it does not return) and
// prints one row when `seconds` of virtual time have passed. `load` puts the
// firmware on the board before the console is wired.
template <typename Load, typename Start>
int console_speed(const char* row, bool stream, double seconds, Load load, Start start) {
    static sim::Board board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    load(board);
    sim::Uart& u = sim::uart0(board);
    u.on_transmit = [](uint8_t) { ++g_console.bytes_out; };
    board.on_idle = [&u, stream] {
        ConsoleRun& c = g_console;
        if (!u.listening()) return false;   // still in board bring-up: not measured
        if (!c.started) {
            c.started = true;
            c.start = std::chrono::steady_clock::now();
            c.virtual_start = board.now();
            c.bytes_out = 0;
        }
        if (!stream || !u.rx_fifo_empty()) return false;
        static const char kFeed[] = "?\r";
        if (c.feed_pos == sizeof kFeed - 1) c.feed_pos = 0;
        u.receive(uint8_t(kFeed[c.feed_pos++]));
        return true;
    };
    board.time_limit = sim::Time(seconds * 1e12);
    board.on_time_limit = [row] {
        const ConsoleRun& c = g_console;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
        const double virt = double(board.now() - c.virtual_start) / 1e12;
        std::printf("%-12s %10.1f x the real board (%8.1f s virtual in %7.3f s wall, %9llu bytes out)\n", row,
                    virt / wall, virt, wall, (unsigned long long)c.bytes_out);
        std::fflush(stdout);
        std::_Exit(0);
    };
    start(board);
    return 1;
}

// The table: each row of `rows` ("idle 6000") by this program and, with --before
// BUILD, by BUILD's copy of it (`relative` is its path in a build tree), in turn.
inline int console_speed_table(int argc, char** argv, const char* title, const std::string& relative,
                               const std::vector<const char*>& rows) {
    std::vector<std::pair<std::string, std::string>> builds;   // label, program to run
    if (argc == 3) builds.push_back({"before", std::string(argv[2]) + "/" + relative});
    builds.push_back({argc == 3 ? "after" : "", argv[0]});
    std::printf("%s\n", title);
    std::fflush(stdout);
    for (const char* args : rows)
        for (const auto& [label, program] : builds) {
            if (!label.empty()) std::printf("%-7s", (label + ":").c_str());
            std::fflush(stdout);
            struct stat st {};
            if (stat(program.c_str(), &st) != 0) {
                std::printf("%s: no %s in that build\n", args, relative.c_str());
                continue;
            }
            const std::string cmd = "'" + program + "' " + args;
            if (std::system(cmd.c_str()) != 0) return 1;
        }
    return 0;
}

}  // namespace bench
