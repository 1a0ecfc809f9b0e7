// File transfer speed of the monitor on the simulated board: the kB/s that
// "fw", "fr" and "fx" print for a 4 MiB file, as a share of what the 25 MHz
// SPI clock can carry at all (3125 kB/s of raw bits; "fx" moves every byte
// twice), the virtual time that figure implies, and how much faster than the
// real board the simulator did that work: the transfer's virtual time over
// the processor time it took, that being the simulator process's time (user
// and system) in a run with the command less that in the same run without it
// (start-up and set-up left out; the better of three runs each). Processor
// time rather than wall time, so that other work on the machine does not count. Each run is its own simulator process on a 64 MiB FAT16
// card made by mkfs.fat, on the host build and on the emulated image.
//
//   bench_files [--before BUILD] [chunk ...]
//     --before BUILD   also run the simulators of another build tree (an older
//                      version), side by side in the same run
//     chunk            lengths for "fz" (default: 16384, the size of Buff)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double SPI_LIMIT_KBS = 25e6 / 8 / 1000;  // 3125 kB/s
constexpr unsigned FILE_BYTES = 4u << 20;
constexpr int kTries = 3;

std::string g_dir;

bool sh(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool exists(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0;
}

// One simulator of one build: the command that starts it.
struct Simulator {
    std::string label;
    std::string command;
};

std::vector<Simulator> simulators_of(const std::string& build, const std::string& version) {
    std::vector<Simulator> out;
    out.push_back({version + " host build", build + "/sim/app/lpc1768-sim"});
    const std::string emu = build + "/sim/emu/lpc1768-emu", elf = build + "/firmware/firmware.elf";
    if (exists(emu) && exists(elf)) out.push_back({version + " emulated image", emu + " " + elf});
    return out;
}

struct Run {
    double wall_s = 0;
    double cpu_s = 0;    // user and system time of the simulator process
    std::string console;
};

double children_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One simulator process typing lines at the monitor on a fresh copy of the bench card.
bool run(const Simulator& sim, const std::vector<std::string>& lines, Run& r) {
    std::ofstream in(g_dir + "/input.txt");
    for (auto& l : lines) in << l << "\n";
    in.close();
    if (!sh("cp " + g_dir + "/pristine.img " + g_dir + "/card.img")) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = children_cpu_s();
    const bool ok = sh(sim.command + " --card " + g_dir + "/card.img --quiet < " + g_dir + "/input.txt > " + g_dir +
                       "/console.txt");
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_s = children_cpu_s() - cpu0;
    std::ifstream out(g_dir + "/console.txt", std::ios::binary);
    std::stringstream s;
    s << out.rdbuf();
    r.console = s.str();
    return ok;
}

// The better of kTries runs (the machine may be busy with other work).
bool best_of(const Simulator& sim, const std::vector<std::string>& lines, Run& best) {
    for (int i = 0; i < kTries; ++i) {
        Run r;
        if (!run(sim, lines, r)) return false;
        if (i == 0 || r.cpu_s < best.cpu_s) best = r;
    }
    return true;
}

bool report(const Simulator& sim, const char* cmd, unsigned chunk, const Run& r, const Run& setup) {
    std::smatch m;
    if (!std::regex_search(r.console, m, std::regex("(\\d+) bytes (read|written|copied) with (\\d+) kB/sec\\."))) {
        std::fprintf(stderr, "bench_files: no speed line from %s on %s:\n%s\n", cmd, sim.label.c_str(),
                     r.console.c_str());
        return false;
    }
    const unsigned long bytes = std::stoul(m[1]), kbs = std::stoul(m[3]);
    const double virtual_s = kbs ? bytes / 1e3 / kbs : 0;
    const double transfer_s = r.cpu_s - setup.cpu_s;
    std::printf("%-4s %6u %8lu %7.1f%% %9.2f %9.2f %9.2f %8.2fx  %s\n", cmd, chunk, kbs, 100.0 * kbs / SPI_LIMIT_KBS,
                virtual_s, r.cpu_s, transfer_s, transfer_s > 0 ? virtual_s / transfer_s : 0.0, sim.label.c_str());
    std::fflush(stdout);
    return bytes == FILE_BYTES;
}

// Each command after the set-up it needs; the set-up alone is the run it is measured against.
struct Work {
    const char* cmd;
    std::vector<std::string> setup;
    std::string line;
    bool on_emulator;   // the emulated image is slow at this one: left out
};

bool bench(const Simulator& sim, unsigned chunk) {
    const std::string fz = "fz " + std::to_string(chunk), n = std::to_string(FILE_BYTES);
    const std::vector<Work> work = {
        {"fw", {"fi 0", fz, "fo 0x0A BIG.BIN"}, "fw " + n + " 0x55", true},
        {"fr", {"fi 0", fz, "fo 1 BIG.BIN"}, "fr " + n, true},
        {"fx", {"fi 0", fz}, "fx BIG.BIN COPY.BIN", false},
    };
    const bool emulated = sim.label.find("emulated") != std::string::npos;
    for (const Work& w : work) {
        if (emulated && !w.on_emulator) continue;
        std::vector<std::string> with = w.setup;
        with.push_back(w.line);
        Run setup, r;
        if (!best_of(sim, w.setup, setup) || !best_of(sim, with, r) || !report(sim, w.cmd, chunk, r, setup)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> chunks;
    std::string before;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc) {
            before = argv[++i];
            continue;
        }
        char* end;
        const unsigned long v = std::strtoul(argv[i], &end, 0);
        if (*end || v < 1 || v > 16384) {
            std::fprintf(stderr, "bench_files: chunk length must be 1 to 16384, not '%s'\n", argv[i]);
            return 2;
        }
        chunks.push_back(unsigned(v));
    }
    if (chunks.empty()) chunks = {16384};
    std::vector<Simulator> sims;
    if (!before.empty()) {
        if (!exists(before + "/sim/app/lpc1768-sim")) {
            std::fprintf(stderr, "bench_files: --before %s: no sim/app/lpc1768-sim in that build tree\n", before.c_str());
            return 2;
        }
        sims = simulators_of(before, "before:");
    }
    for (const Simulator& s : simulators_of(LPC_BINARY_DIR, before.empty() ? "" : "after:")) sims.push_back(s);

    char tmpl[] = "/tmp/bench-files-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    // The card holds BIG.BIN for "fr" and "fx"; "fw" replaces it with a file of the same size.
    Simulator host = simulators_of(LPC_BINARY_DIR, "").front();
    Run made;
    if (!sh("mkfs.fat -C -F 16 " + g_dir + "/pristine.img 65536 > /dev/null")) {
        std::fprintf(stderr, "bench_files: mkfs.fat failed (package dosfstools)\n");
        return 1;
    }
    if (!run(host, {"fi 0", "fo 0x0A BIG.BIN", "fw " + std::to_string(FILE_BYTES) + " 0x55", "fc"}, made) ||
        !sh("cp " + g_dir + "/card.img " + g_dir + "/pristine.img"))
        return 1;

    std::printf("4 MiB transfers: the rate as printed and as a share of the 25 MHz SPI limit (%.0f kB/s), its virtual\n"
                "time, the run's processor time, the transfer's own and how much faster than the real board\n",
                SPI_LIMIT_KBS);
    std::printf("cmd   chunk     kB/s  of SPI virtual s     cpu s  transfer   x board\n");
    bool ok = true;
    for (unsigned c : chunks)
        for (const Simulator& s : sims) ok = ok && bench(s, c);
    sh("rm -rf " + g_dir);
    return ok ? 0 : 1;
}
