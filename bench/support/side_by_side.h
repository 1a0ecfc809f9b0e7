// Whole-process timing shared by the benchmarks that compare option sets (and an
// older build) in turn, run after run, so a drift of the machine moves every
// figure alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The command line of a side-by-side benchmark: [--before BUILD] [--runs N].
// BUILD is another build tree; its lpc1768-sim is timed beside this build's.
struct SideBySideArgs {
    std::string before_sim;
    int runs = 5;
};

inline SideBySideArgs parse_side_by_side(int argc, char** argv) {
    SideBySideArgs args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--before") args.before_sim = std::string(argv[i + 1]) + "/sim/app/lpc1768-sim";
        else if (flag == "--runs") args.runs = std::max(1, std::atoi(argv[i + 1]));
    }
    return args;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Wall seconds of one shell command; a negative value when it failed.
inline double timed_run(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
