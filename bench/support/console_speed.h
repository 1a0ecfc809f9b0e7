// How fast a simulated board runs the monitor's console: virtual over wall time
// while the firmware waits at the prompt ("idle") and while it prints the help
// text over and over ("stream"), from the first prompt on (board bring-up is
// left out). One figure per process, since the firmware starts once per process;
// the table runs each row of this build and of an older one (--before BUILD) in
// turn, so a drift of the machine moves both alike.
#pragma once

#include <algorithm>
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
        // Bring-up, the banner and the first prompt are not measured: from the first wait for input on.
        if (!u.listening() || (!c.started && !u.tx_idle())) return false;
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
    board.set_time_limit(sim::Time(seconds * 1e12));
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

// The figure of a row as a program printed it: "... 812.3 x the real board ...", or
// "... 812.3 virtual s per wall s ..." as older builds print it; negative when neither.
inline double row_figure(const std::string& line) {
    for (const char* unit : {" x the real board", " virtual s per wall s"}) {
        const size_t at = line.find(unit);
        if (at == std::string::npos) continue;
        const size_t start = line.find_last_of(' ', at - 1);
        return std::atof(line.c_str() + (start == std::string::npos ? 0 : start + 1));
    }
    return -1;
}

// One run of `program args`: the line it printed, or empty when it failed.
inline std::string run_row(const std::string& program, const char* args) {
    const std::string cmd = "'" + program + "' " + args;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return "";
    std::string line;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out)) line += buf;
    return pclose(out) == 0 ? line : "";
}

// The table: each row of `rows` ("idle 6000") by this program and, with --before BUILD,
// by BUILD's copy of it (`relative` is its path in a build tree), in turn, --runs N times
// (3 unless told), the builds taking turns; each build's median run is printed.
inline int console_speed_table(int argc, char** argv, const char* title, const std::string& relative,
                               const std::vector<const char*>& rows) {
    std::vector<std::pair<std::string, std::string>> builds;   // label, program to run
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--before") == 0) builds.push_back({"before", std::string(argv[i + 1]) + "/" + relative});
        else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    builds.push_back({builds.empty() ? "" : "after", argv[0]});
    std::printf("%s, median of %d runs\n", title, runs);
    std::fflush(stdout);
    for (const char* args : rows) {
        std::vector<std::vector<std::string>> lines(builds.size());
        for (int r = 0; r < runs; ++r)
            for (size_t b = 0; b < builds.size(); ++b) {
                struct stat st {};
                if (stat(builds[b].second.c_str(), &st) != 0) continue;
                const std::string line = run_row(builds[b].second, args);
                if (line.empty()) return 1;
                lines[b].push_back(line);
            }
        for (size_t b = 0; b < builds.size(); ++b) {
            if (!builds[b].first.empty()) std::printf("%-8s", (builds[b].first + ":").c_str());
            std::vector<std::string>& l = lines[b];
            if (l.empty()) {
                std::printf("%s: no %s in that build\n", args, relative.c_str());
                continue;
            }
            std::sort(l.begin(), l.end(), [](const std::string& x, const std::string& y) { return row_figure(x) < row_figure(y); });
            std::printf("%s", l[l.size() / 2].c_str());
        }
    }
    return 0;
}

}  // namespace bench
