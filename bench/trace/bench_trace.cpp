// What the pin trace costs: for a console run (start-up, help, "fl") and for
// "fr" of a 1 MiB file, the wall time of lpc1768-sim without --trace, with a
// trace of every pin and with a trace of the console pins only, and the trace's
// size; each per second of virtual time (taken from the trace's last time
// stamp). With --before BUILD another build tree's simulator is timed beside
// them without the option.
//
// usage: bench_trace [--before BUILD] [--runs N]   (default 5 runs)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/side_by_side.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = LPC_BINARY_DIR;
const std::string kSim = kBin + "/sim/app/lpc1768-sim", kCard = kBin + "/tools/card/lpc1768-card";

struct Config {
    std::string name, sim, args;
    std::vector<double> seconds;
    uintmax_t trace_bytes = 0;
    double virtual_seconds = 0;
};

struct Workload {
    const char* name;
    const char* input;
};

// Virtual time at the end of a trace: its last time stamp, in ns.
double trace_end_seconds(const std::string& vcd) {
    std::ifstream in(vcd);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '#') last = line;
    return last.empty() ? 0 : std::stod(last.substr(1)) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::SideBySideArgs args = bench::parse_side_by_side(argc, argv);
    const std::string& baseline = args.before_sim;
    const int runs = args.runs;
    const fs::path dir = fs::temp_directory_path() / ("bench-trace-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string card = (dir / "card.img").string(), big = (dir / "big.bin").string(),
                      vcd = (dir / "t.vcd").string(), in = (dir / "in").string();
    std::ofstream(big, std::ios::binary) << std::string(1 << 20, 'x');
    if (std::system((kCard + " sample " + card + " > /dev/null && " + kCard + " put " + card + " " + big +
                     " BIG.BIN > /dev/null")
                        .c_str()) != 0)
        return 1;

    const Workload workloads[] = {
        {"console run (start-up, help, fl)", "?\ndi 0\nfi 0\nfl\n"},
        {"fr of 1 MiB", "di 0\nfi 0\nfo 1 BIG.BIN\nfr 1048576\nfc\n"},
    };
    for (const Workload& w : workloads) {
        std::ofstream(in) << w.input;
        std::vector<Config> configs;
        if (!baseline.empty()) configs.push_back({"before build", baseline, "", {}});
        configs.push_back({"no --trace", kSim, "", {}});
        configs.push_back({"--trace, every pin", kSim, "--trace " + vcd, {}});
        configs.push_back({"--trace-pins uart0", kSim, "--trace " + vcd + " --trace-pins uart0", {}});
        for (int r = 0; r < runs; ++r)
            for (Config& c : configs) {
                const std::string cmd = c.sim + " --card " + card + " " + c.args + " < " + in + " > /dev/null";
                const double seconds = bench::timed_run(cmd);
                if (seconds < 0) return 1;
                c.seconds.push_back(seconds);
                if (!c.args.empty()) {
                    c.trace_bytes = fs::file_size(vcd);
                    c.virtual_seconds = trace_end_seconds(vcd);
                    // Gone before the next run, so that no run pays for dropping a big file.
                    fs::remove(vcd);
                    sync();
                }
            }
        const double virt = configs.back().virtual_seconds;
        const double reference = bench::median(configs[0].seconds);
        std::printf("%s: %.3f s of virtual time, median of %d runs\n", w.name, virt, runs);
        std::printf("  %-22s %9s %8s %12s %14s\n", "", "wall s", "vs first", "wall s/vs", "trace MB/vs");
        for (const Config& c : configs)
            std::printf("  %-22s %9.3f %+7.1f%% %12.3f %14.2f\n", c.name.c_str(), bench::median(c.seconds),
                        100.0 * (bench::median(c.seconds) / reference - 1.0), bench::median(c.seconds) / virt,
                        double(c.trace_bytes) / 1e6 / virt);
    }
    fs::remove_all(dir);
    return 0;
}
