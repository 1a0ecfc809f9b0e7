// File transfer speed of the monitor on the simulated board: the kB/s that
// "fw", "fr" and "fx" print for a 4 MiB file, as a share of what the 25 MHz
// SPI clock can carry at all (3125 kB/s of raw bits; "fx" moves every byte
// twice), the virtual time that figure implies, and how much faster than the
// real board the simulator did that work: the transfer's virtual time over
// the processor time it took, that being the simulator process's time (user
// and system) in a run with the command less that in the same run without it
// (start-up and set-up left out; the best of five runs each). Processor
// time rather than wall time, so that other work on the machine does not count. Each run is its own simulator process on a 64 MiB FAT16
// card made by mkfs.fat, on the host build and on the emulated image.
//
// Then card work that prints no rate of its own: "br" and "bw" of 32 sectors,
// line after line, and the census of "fs" over a tree of folders. Its virtual
// time is the battery clock's (the clock file the simulator writes at exit holds
// it to the picosecond) in a run with those lines less that in a run with the
// same lines blanked out (a line that starts with a blank is read and ignored),
// so the typing is left out and the commands' own output stays in; its processor
// time is taken the same way.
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
constexpr int kTries = 5;
constexpr int kTreeFolders = 8;   // the census tree: 8 folders of 8 folders
constexpr int kTreeFiles = 8;     // of 8 files each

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
    double cpu_s = 0;       // user and system time of the simulator process
    double virtual_s = 0;   // the battery clock at exit: the run's virtual time, give or take its start
    std::string console;
};

double children_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The clock file's date and time fields (year month day hour minute second ...) and, on
// its last line, the picoseconds into the second: seconds since the first of the month.
bool clock_seconds(const std::string& path, double& seconds) {
    std::ifstream in(path);
    std::string magic;
    unsigned version, year, month, day, hour, minute, second, skip;
    double sub_ps = 0;
    if (!(in >> magic >> version >> year >> month >> day >> hour >> minute >> second)) return false;
    for (int i = 0; i < 2 + 5 + 5 && in >> skip;) ++i;   // day of week and year, control and backup registers
    if (!(in >> sub_ps)) return false;
    seconds = ((day - 1) * 86400.0 + hour * 3600.0 + minute * 60.0 + second) + sub_ps / 1e12;
    return true;
}

// One simulator process typing lines at the monitor on a fresh copy of a bench card
// (pristine.img unless named), with a fresh battery.
bool run(const Simulator& sim, const std::vector<std::string>& lines, Run& r, const std::string& card = "pristine") {
    std::ofstream in(g_dir + "/input.txt");
    for (auto& l : lines) in << l << "\n";
    in.close();
    if (!sh("cp " + g_dir + "/" + card + ".img " + g_dir + "/card.img && rm -f " + g_dir + "/clock.txt")) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = children_cpu_s();
    const bool ok = sh(sim.command + " --card " + g_dir + "/card.img --rtc " + g_dir + "/clock.txt --quiet < " + g_dir +
                       "/input.txt > " + g_dir + "/console.txt");
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_s = children_cpu_s() - cpu0;
    std::ifstream out(g_dir + "/console.txt", std::ios::binary);
    std::stringstream s;
    s << out.rdbuf();
    r.console = s.str();
    return ok && clock_seconds(g_dir + "/clock.txt", r.virtual_s);
}

// The better of kTries runs (the machine may be busy with other work).
bool best_of(const Simulator& sim, const std::vector<std::string>& lines, Run& best,
             const std::string& card = "pristine") {
    for (int i = 0; i < kTries; ++i) {
        Run r;
        if (!run(sim, lines, r, card)) return false;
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

// Card work in many lines, against the same lines blanked out.
struct Loop {
    const char* cmd;
    unsigned chunk;                   // sectors a line moves
    const char* card;                 // bench card it runs on
    std::vector<std::string> setup;
    std::vector<std::string> lines;
    uint64_t bytes;                   // moved across the bus by the lines, for the kB/s column
    const char* done;                 // what each line prints when it succeeds
};

std::vector<std::string> blanked(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(" " + l.substr(1));   // the same length, read and ignored
    return out;
}

std::vector<std::string> sector_lines(const char* cmd, unsigned count, unsigned first_lba) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back(std::string(cmd) + " 0 " + std::to_string(first_lba + 32 * i) + " 32");
    return out;
}

bool bench_loop(const Simulator& sim, const Loop& w) {
    std::vector<std::string> with = w.setup, without = w.setup;
    with.insert(with.end(), w.lines.begin(), w.lines.end());
    const std::vector<std::string> blank = blanked(w.lines);
    without.insert(without.end(), blank.begin(), blank.end());
    Run base, r;
    if (!best_of(sim, without, base, w.card) || !best_of(sim, with, r, w.card)) return false;
    size_t done = 0;
    for (size_t at = r.console.find(w.done); at != std::string::npos; at = r.console.find(w.done, at + 1)) ++done;
    if (done < w.lines.size()) {
        std::fprintf(stderr, "bench_files: %s failed on %s:\n%s\n", w.cmd, sim.label.c_str(), r.console.c_str());
        return false;
    }
    const double virtual_s = r.virtual_s - base.virtual_s, transfer_s = r.cpu_s - base.cpu_s;
    char chunk[16] = "-", rate[48] = "-         -";   // a census moves no fixed amount
    if (w.bytes && virtual_s > 0) {
        const double kbs = w.bytes / 1e3 / virtual_s;
        std::snprintf(chunk, sizeof chunk, "%u", w.chunk);
        std::snprintf(rate, sizeof rate, "%8.0f %7.1f%%", kbs, 100.0 * kbs / SPI_LIMIT_KBS);
    }
    std::printf("%-4s %6s %17s %9.2f %9.2f %9.2f %8.2fx  %s\n", w.cmd, chunk, rate, virtual_s, r.cpu_s, transfer_s,
                transfer_s > 0 ? virtual_s / transfer_s : 0.0, sim.label.c_str());
    std::fflush(stdout);
    return true;
}

// A tree for the census: folders of folders of small files, made with mtools.
bool make_tree_card() {
    const std::string img = g_dir + "/tree.img";
    if (!sh("cp " + g_dir + "/pristine.img " + img + " && printf 'census\\n' > " + g_dir + "/leaf.txt")) return false;
    std::string top = "mmd -i " + img, sub = "mmd -i " + img;
    for (int d = 0; d < kTreeFolders; ++d) {
        top += " ::/D" + std::to_string(d);
        for (int s = 0; s < kTreeFolders; ++s) sub += " ::/D" + std::to_string(d) + "/S" + std::to_string(s);
    }
    if (!sh(top + " && " + sub)) return false;
    std::string files;
    for (int f = 0; f < kTreeFiles; ++f) {
        const std::string name = g_dir + "/F" + std::to_string(f) + ".TXT";
        if (!sh("cp " + g_dir + "/leaf.txt " + name)) return false;
        files += " " + name;
    }
    for (int d = 0; d < kTreeFolders; ++d)
        for (int s = 0; s < kTreeFolders; ++s)
            if (!sh("mcopy -i " + img + files + " ::/D" + std::to_string(d) + "/S" + std::to_string(s) + "/")) return false;
    return true;
}

bool bench_loops(const Simulator& sim) {
    const bool emulated = sim.label.find("emulated") != std::string::npos;
    const unsigned n = emulated ? 64 : 256;   // lines of 32 sectors (16 KiB each)
    const std::vector<Loop> loops = {
        {"br", 32, "pristine", {"di 0"}, sector_lines("br", n, 2048), n * 32ull * 512, "\nrc=0"},
        {"bw", 32, "pristine", {"di 0"}, sector_lines("bw", n, 65536), n * 32ull * 512, "\nrc=0"},
        {"fs", 0, "tree", {"fi 0"}, std::vector<std::string>(emulated ? 4 : 16, "fs"), 0, " folders."},
    };
    for (const Loop& w : loops)
        if (!bench_loop(sim, w)) return false;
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
    if (ok && !make_tree_card()) {
        std::fprintf(stderr, "bench_files: mmd/mcopy failed (package mtools)\n");
        ok = false;
    }
    std::printf("\nsectors moved by \"br\"/\"bw\" lines (kB/s over the lines' virtual time, typing left out) and the census of\n"
                "\"fs\" over %d folders of %d folders of %d files\n",
                kTreeFolders, kTreeFolders, kTreeFiles);
    for (const Simulator& s : sims) ok = ok && bench_loops(s);
    sh("rm -rf " + g_dir);
    return ok ? 0 : 1;
}
