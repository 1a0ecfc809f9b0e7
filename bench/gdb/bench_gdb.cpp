// Emulation speed with the GDB server enabled and no breakpoint set, against without:
// the board's bring-up (a counting loop of some 230 million instructions) run by
// lpc1768-emu without --gdb, with --gdb and no client, and with gdb-multiarch attached
// and continued. Instructions per wall second from --stats (time a debugger held the
// board excluded); rounds alternate the three and each is compared with the run
// without the server of its own round, so drift of the machine's speed falls on all
// alike; medians of the speeds and of the per-round ratios are reported.
//
// usage: bench_gdb [--rounds N]   (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBin = LPC_BINARY_DIR;
const std::string kEmu = kBin + "/sim/emu/lpc1768-emu", kElf = kBin + "/firmware/firmware.elf";

struct Run {
    double instructions = 0, wall = 0;
};

bool read_stats(const std::string& path, Run& r) {
    std::ifstream in(path);
    std::string key;
    double v;
    while (in >> key >> v) {
        if (key == "instructions") r.instructions = v;
        if (key == "wall_seconds") r.wall = v;
    }
    return r.instructions > 0 && r.wall > 0;
}

// mode 0: no server; 1: server, no client; 2: gdb attached and continued.
bool run(int mode, const std::string& dir, Run& r) {
    const std::string port = std::to_string(30000 + getpid() % 20000);
    std::string emu = kEmu + " " + kElf + " --no-card --quiet --stats " + dir + "/stats < " + dir + "/in > /dev/null";
    std::string cmd;
    if (mode == 0) cmd = emu;
    if (mode == 1) cmd = emu + " --gdb " + port;
    if (mode == 2)
        cmd = emu + " --gdb " + port + " --gdb-wait & sleep 0.3; gdb-multiarch -nx -batch -ex 'target remote :" + port +
              "' -ex continue " + kElf + " < /dev/null > /dev/null 2>&1; wait";
    if (std::system(("sh -c \"" + cmd + "\"").c_str()) != 0) return false;
    return read_stats(dir + "/stats", r);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
    char tmpl[] = "/tmp/bench-gdb-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::ofstream(dir + "/in") << "?\n";
    const char* names[3] = {"without --gdb", "--gdb, no client", "gdb attached, continued, no breakpoint"};
    std::vector<double> mips[3];
    double instructions = 0;
    for (int i = 0; i < rounds; ++i)
        for (int mode = 0; mode < 3; ++mode) {
            Run r;
            if (!run(mode, dir, r)) {
                std::fprintf(stderr, "bench_gdb: run %d (%s) failed\n", i, names[mode]);
                return 1;
            }
            instructions = r.instructions;
            mips[mode].push_back(r.instructions / r.wall / 1e6);
        }
    std::printf("bring-up, %.0f instructions, %d rounds, median emulation speed:\n", instructions, rounds);
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<double> ratio;
        for (int i = 0; i < rounds; ++i) ratio.push_back(mips[mode][size_t(i)] / mips[0][size_t(i)]);
        std::printf("  %-40s %7.1f MIPS  (%+.1f %% against the same round without)\n", names[mode], median(mips[mode]),
                    100.0 * (median(ratio) - 1.0));
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
