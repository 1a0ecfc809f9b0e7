// What the card-fault machinery costs: wall time of lpc1768-sim writing and reading a
// file of 2 MiB ("fw", "fr") on a fresh copy of a 64 MiB card, with no card option
// (as before the option existed), with a fault armed that never fires, and with the
// card log written. With --before BUILD the same run of another build tree's
// simulator is timed beside them.
//
// usage: bench_card_faults [--before BUILD] [--runs N]   (default 5 runs)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/side_by_side.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = LPC_BINARY_DIR;
const std::string kSim = kBin + "/sim/app/lpc1768-sim", kCard = kBin + "/tools/card/lpc1768-card";
const char* kInput = "fi 0\nfo 0x0A BIG.BIN\nfw 2097152 0x55\nfc\nfo 1 BIG.BIN\nfr 2097152\nfc\n";

struct Config {
    std::string name, sim, args;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const bench::SideBySideArgs args = bench::parse_side_by_side(argc, argv);
    const std::string& baseline = args.before_sim;
    const int runs = args.runs;
    const fs::path dir = fs::temp_directory_path() / ("bench-card-faults-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string base = (dir / "base.img").string(), img = (dir / "card.img").string(),
                      log = (dir / "card.log").string(), in = (dir / "in").string();
    std::ofstream(in) << kInput;
    if (std::system((kCard + " new " + base + " --size 64M > /dev/null").c_str()) != 0) return 1;

    std::vector<Config> configs;
    if (!baseline.empty()) configs.push_back({"before build, no option", baseline, "", {}});
    configs.push_back({"no --card-fault", kSim, "", {}});
    configs.push_back({"a fault that never fires", kSim, "--card-fault read-error@131071", {}});
    configs.push_back({"--card-log", kSim, "--card-log " + log, {}});
    for (int r = 0; r < runs; ++r)
        for (Config& c : configs) {
            fs::copy_file(base, img, fs::copy_options::overwrite_existing);
            const std::string cmd = c.sim + " --card " + img + " " + c.args + " < " + in + " > /dev/null";
            const double seconds = bench::timed_run(cmd);
            if (seconds < 0) return 1;
            c.seconds.push_back(seconds);
        }
    const double reference = bench::median(configs[baseline.empty() ? 0 : 1].seconds);
    std::printf("lpc1768-sim, 2 MiB written and read, median of %d runs\n", runs);
    for (const Config& c : configs)
        std::printf("  %-28s %7.3f s  (%+.1f %%)\n", c.name.c_str(), bench::median(c.seconds),
                    100.0 * (bench::median(c.seconds) / reference - 1.0));
    std::ifstream lines(log);
    const auto logged = std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    std::printf("  (percentages against \"no --card-fault\"; the log had %ld lines)\n", long(logged));
    fs::remove_all(dir);
    return 0;
}
