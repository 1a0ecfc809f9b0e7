// What the card-fault machinery costs: wall time of lpc1768-sim writing and reading a
// file of 2 MiB ("fw", "fr") on a fresh copy of a 64 MiB card, with no card option
// (as before the option existed), with a fault armed that never fires, and with the
// card log written. With --baseline SIM the same run of another build of the
// simulator is timed beside them, in turn with the others, so a drift of the machine
// moves every figure alike.
//
// usage: bench_card_faults [--baseline PATH-TO-lpc1768-sim] [--runs N]   (default 5 runs)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBin = LPC_BINARY_DIR;
const std::string kSim = kBin + "/sim/app/lpc1768-sim", kCard = kBin + "/tools/card/lpc1768-card";
const char* kInput = "fi 0\nfo 0x0A BIG.BIN\nfw 2097152 0x55\nfc\nfo 1 BIG.BIN\nfr 2097152\nfc\n";

struct Config {
    std::string name, sim, args;
    std::vector<double> seconds;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string baseline;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--baseline") baseline = argv[i + 1];
        else if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-card-faults-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string base = (dir / "base.img").string(), img = (dir / "card.img").string(),
                      log = (dir / "card.log").string(), in = (dir / "in").string();
    std::ofstream(in) << kInput;
    if (std::system((kCard + " new " + base + " --size 64M > /dev/null").c_str()) != 0) return 1;

    std::vector<Config> configs;
    if (!baseline.empty()) configs.push_back({"baseline build, no option", baseline, "", {}});
    configs.push_back({"no --card-fault", kSim, "", {}});
    configs.push_back({"a fault that never fires", kSim, "--card-fault read-error@131071", {}});
    configs.push_back({"--card-log", kSim, "--card-log " + log, {}});
    for (int r = 0; r < runs; ++r)
        for (Config& c : configs) {
            fs::copy_file(base, img, fs::copy_options::overwrite_existing);
            const std::string cmd = c.sim + " --card " + img + " " + c.args + " < " + in + " > /dev/null";
            const auto t0 = std::chrono::steady_clock::now();
            if (std::system(cmd.c_str()) != 0) return 1;
            c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    const double reference = median(configs[baseline.empty() ? 0 : 1].seconds);
    std::printf("lpc1768-sim, 2 MiB written and read, median of %d runs\n", runs);
    for (const Config& c : configs)
        std::printf("  %-28s %7.3f s  (%+.1f %%)\n", c.name.c_str(), median(c.seconds),
                    100.0 * (median(c.seconds) / reference - 1.0));
    std::ifstream lines(log);
    const auto logged = std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    std::printf("  (percentages against \"no --card-fault\"; the log had %ld lines)\n", long(logged));
    fs::remove_all(dir);
    return 0;
}
