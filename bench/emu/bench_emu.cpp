// The ARM image on the emulated board: instructions per handler call, the stack
// high-water mark, the "fr" transfer rate and the emulation speed, from the
// statistics lpc1768-emu writes (--stats) over the transcript suite, a deep
// census and a 4 MiB read and write. The speed of the census and of the
// transfers is that of the command alone: a run with it less the same run
// without it, in virtual and in wall time, each the fastest of five.
//
// usage: bench_emu [--depth N] [--before BUILD]
//   --depth N       census depth, default 127: as deep as the census can name
//   --before BUILD  the speed figures of another build tree's emulator (an older
//                   version) too, side by side in the same run
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "transcript.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = LPC_BINARY_DIR;
const std::string kEmu = kBin + "/sim/emu/lpc1768-emu", kSim = kBin + "/sim/app/lpc1768-sim";
const std::string kElf = kBin + "/firmware/firmware.elf", kCard = kBin + "/tools/card/lpc1768-card";

struct PathCost {
    uint64_t calls = 0, instructions = 0, most = 0;
};

// What one or more runs of lpc1768-emu --stats reported.
struct Stats {
    double instructions = 0, virtual_s = 0, wall_s = 0;
    uint64_t stack = 0, room = 0;
    std::map<std::string, std::map<std::string, PathCost>> handlers;   // name -> path -> cost

    void add(const Stats& o) {
        instructions += o.instructions;
        virtual_s += o.virtual_s;
        wall_s += o.wall_s;
        stack = std::max(stack, o.stack);
        room = std::max(room, o.room);
        for (const auto& [name, paths] : o.handlers)
            for (const auto& [path, c] : paths) {
                PathCost& t = handlers[name][path];
                t.calls += c.calls;
                t.instructions += c.instructions;
                t.most = std::max(t.most, c.most);
            }
    }
};

bool read_stats(const std::string& path, Stats& s) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "handler") {
            std::string exc, name, w1, w2, w3, w4;
            PathCost c;
            l >> exc >> name >> w1 >> c.calls >> w2 >> c.instructions >> w3 >> c.most >> w4;
            std::string path;
            std::getline(l, path);
            if (!path.empty() && path[0] == ' ') path.erase(0, 1);
            s.handlers[name][path] = c;
        } else if (key == "instructions") {
            l >> s.instructions;
        } else if (key == "virtual_seconds") {
            l >> s.virtual_s;
        } else if (key == "wall_seconds") {
            l >> s.wall_s;
        } else if (key == "stack_high_water") {
            l >> s.stack;
        } else if (key == "stack_room") {
            l >> s.room;
        }
    }
    return true;
}

int shell(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Run {
    Stats stats;
    std::string console;
    int status = 0;
};

// The emulator and image being measured.
struct Emulator {
    std::string emu = kEmu, elf = kElf;
};
Emulator g_emulator;

// One run of a simulator with typed input; the emulator also writes its statistics.
Run run_board(const std::string& simulator, const std::string& options, const std::string& input, const std::string& dir) {
    std::ofstream(dir + "/input.txt", std::ios::binary) << input;
    const bool emulated = simulator == kEmu;
    const std::string cmd = (emulated ? g_emulator.emu + " " + g_emulator.elf + " --stats " + dir + "/stats.txt" : simulator) + " " +
                            options + " --quiet < " + dir + "/input.txt > " + dir + "/console.txt 2> " + dir +
                            "/stderr.txt";
    Run r;
    r.status = shell(cmd);
    r.console = slurp(dir + "/console.txt");
    if (emulated && r.status != 2 && !read_stats(dir + "/stats.txt", r.stats))
        std::fprintf(stderr, "bench_emu: no statistics from: %s\n", cmd.c_str());
    return r;
}

std::string make_dir() {
    char tmpl[] = "/tmp/lpc-bench-emu-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Paths through a handler, told apart by the registers a call touched: UART0 serves receive
// (RBR read) and transmit (THR written) from one entry; TIMER3 writes a sample to PWM1 or not.
std::string path_label(const std::string& handler, const std::string& path) {
    if (handler == "TIMER3_IRQHandler")
        return path.find("W400180") != std::string::npos ? "sample to the PWM1 match registers" : "no sample written";
    if (handler != "UART0_IRQHandler") return path.empty() || path == "-" ? "no register access" : path;
    const bool rx = path.find("R4000C000") != std::string::npos, tx = path.find("W4000C000") != std::string::npos;
    if (rx && tx) return "receive and transmit";
    if (rx) return "receive";
    if (tx) return "transmit (ring to FIFO)";
    return "transmit, ring empty (THRE only)";
}

void print_handlers(const Stats& s) {
    std::printf("%-22s %-34s %8s %10s %8s\n", "handler", "path", "calls", "instr/call", "most");
    for (const auto& [name, paths] : s.handlers) {
        std::map<std::string, PathCost> merged;
        for (const auto& [path, c] : paths) {
            PathCost& m = merged[path_label(name, path)];
            m.calls += c.calls;
            m.instructions += c.instructions;
            m.most = std::max(m.most, c.most);
        }
        for (const auto& [label, c] : merged)
            std::printf("%-22s %-34s %8llu %10.1f %8llu\n", name.c_str(), label.c_str(), (unsigned long long)c.calls,
                        c.calls ? double(c.instructions) / double(c.calls) : 0.0, (unsigned long long)c.most);
    }
}

// The transcripts' own inputs and options, each once on the emulator.
Stats transcript_suite(std::string& deepest) {
    Stats total;
    const fs::path dir = fs::path(LPC_SOURCE_DIR) / "tests/e2e/transcripts";
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".t") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    uint64_t deepest_stack = 0;
    for (const std::string& f : files) {
        Transcript t;
        std::string err;
        if (!parse_transcript(f, t, err)) continue;
        const std::string tmp = make_dir(), card = tmp + "/card.img";
        bool ok = true;
        for (auto& cmd : t.before) ok = ok && shell("(" + substitute(cmd, tmp, card) + ") > /dev/null 2>&1") == 0;
        std::string opts;
        for (auto& o : t.sim_options) opts += " " + substitute(o, tmp, card);
        if (ok) {
            const Run r = run_board(kEmu, opts, t.input, tmp);
            total.add(r.stats);
            if (r.stats.stack > deepest_stack) {
                deepest_stack = r.stats.stack;
                deepest = fs::path(f).stem().string();
            }
        }
        fs::remove_all(tmp);
    }
    std::printf("transcripts run: %zu\n", files.size());
    return total;
}

// The fastest of a few runs of the same input: the work and its virtual time are the
// same each time, so the least wall time is the one least disturbed by the rest of
// the machine. Each run starts from a copy of `card` as it was, so that one that
// writes leaves the next the same card.
constexpr int kRepeats = 5;
Run fastest(const std::string& simulator, const std::string& options, const std::string& input, const std::string& dir,
            const std::string& card = "") {
    const std::string pristine = dir + "/pristine.img";
    if (!card.empty()) fs::copy_file(card, pristine, fs::copy_options::overwrite_existing);
    Run best;
    for (int i = 0; i < kRepeats; ++i) {
        if (!card.empty()) fs::copy_file(pristine, card, fs::copy_options::overwrite_existing);
        Run r = run_board(simulator, options, input, dir);
        if (i == 0 || r.stats.wall_s < best.stats.wall_s) best = std::move(r);
    }
    if (!card.empty()) fs::remove(pristine);
    return best;
}

// A card whose folders nest `depth` deep, one letter each; "fs" walks them all.
Run deep_census(int depth, Stats& census_alone) {
    const std::string tmp = make_dir(), card = tmp + "/deep.img";
    shell(kCard + " new " + card + " --size 64M > /dev/null");
    std::string path;
    for (int i = 0; i < depth; ++i) {
        path += "/A";
        if (shell(kCard + " mkdir " + card + " " + path + " > /dev/null 2>&1") != 0) {
            std::fprintf(stderr, "bench_emu: the card tool stopped at depth %d\n", i);
            break;
        }
    }
    Run r = fastest(kEmu, "--card " + card, "\nfi 0\nfs\n", tmp);
    census_alone = fastest(kEmu, "--card " + card, "\nfi 0\n", tmp).stats;
    fs::remove_all(tmp);
    return r;
}

// The console line that holds marker, without its line end.
std::string line_with(const std::string& console, const std::string& marker) {
    const size_t at = console.find(marker);
    if (at == std::string::npos) return "(not printed)";
    const size_t start = console.rfind('\n', at);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    return console.substr(begin, console.find_first_of("\r\n", at) - begin);
}

// How much faster than the real board: virtual over wall time, of a whole run or of
// the difference between a run and the same run without the command measured.
struct Speed {
    const char* what;
    double virtual_s, wall_s, instructions;
};
Speed whole(const char* what, const Stats& s) { return {what, s.virtual_s, s.wall_s, s.instructions}; }
Speed alone(const char* what, const Stats& with, const Stats& without) {
    return {what, with.virtual_s - without.virtual_s, with.wall_s - without.wall_s, with.instructions - without.instructions};
}

void print_speed(const Speed& sp, const std::string& label) {
    const bool ok = sp.wall_s > 0;
    std::printf("%-18s %8.2f x the real board, %6.1f million instructions per second (%.2f s virtual, %.2f s wall)  %s\n",
                sp.what, ok ? sp.virtual_s / sp.wall_s : 0.0, ok ? sp.instructions / sp.wall_s / 1e6 : 0.0, sp.virtual_s,
                sp.wall_s, label.c_str());
}

// The card of the transfers: a 4 MiB BIG.BIN of random bytes.
std::string transfer_card(const std::string& tmp) {
    const std::string card = tmp + "/card.img";
    shell(kCard + " new " + card + " --size 64M > /dev/null");
    shell("head -c 4194304 /dev/urandom > " + tmp + "/big.bin && " + kCard + " put " + card + " " + tmp +
          "/big.bin BIG.BIN > /dev/null");
    return card;
}

// The speed rows of one emulator: the transcript suite, the census and the transfers.
std::vector<Speed> speeds(int depth, const Stats& suite, Run& census, Run& emu_fr) {
    Stats census_alone;
    census = deep_census(depth, census_alone);
    const std::string tmp = make_dir(), card = transfer_card(tmp);
    const std::string setup = "\nfi 0\nfo 1 BIG.BIN\n";
    const Stats open_only = fastest(kEmu, "--card " + card, setup, tmp).stats;
    emu_fr = fastest(kEmu, "--card " + card, setup + "fr 4194304\n", tmp);
    const std::string wsetup = "\nfi 0\nfo 0x0A NEW.BIN\n";
    const Stats create_only = fastest(kEmu, "--card " + card, wsetup, tmp, card).stats;
    const Run emu_fw = fastest(kEmu, "--card " + card, wsetup + "fw 4194304 0x55\n", tmp, card);
    fs::remove_all(tmp);
    return {whole("transcript suite", suite), alone("deep census", census.stats, census_alone),
            alone("fr 4 MiB", emu_fr.stats, open_only), alone("fw 4 MiB", emu_fw.stats, create_only)};
}

}  // namespace

int main(int argc, char** argv) {
    int depth = 127;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--depth" && i + 1 < argc) depth = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--before" && i + 1 < argc) before = argv[++i];
    }
    for (const std::string& p : {kEmu, kElf, kSim, kCard})
        if (!fs::exists(p)) {
            std::fprintf(stderr, "bench_emu: %s is missing; build lpc1768-emu, lpc1768-sim, lpc1768-card and the firmware\n",
                         p.c_str());
            return 2;
        }
    const Emulator before_emu{before + "/sim/emu/lpc1768-emu", before + "/firmware/firmware.elf"};
    if (!before.empty() && (!fs::exists(before_emu.emu) || !fs::exists(before_emu.elf))) {
        std::fprintf(stderr, "bench_emu: --before %s: no sim/emu/lpc1768-emu and firmware/firmware.elf there\n",
                     before.c_str());
        return 2;
    }

    std::printf("== transcript suite on the emulated image ==\n");
    std::string deepest;
    const Stats suite = transcript_suite(deepest);
    print_handlers(suite);
    std::printf("TIMER3 budget at 48 kHz: 2083 cycles per sample\n");
    std::printf("stack high-water: %llu of %llu bytes (%s)\n", (unsigned long long)suite.stack,
                (unsigned long long)suite.room, deepest.c_str());

    Run census, emu_fr;
    const std::vector<Speed> after = speeds(depth, suite, census, emu_fr);
    std::printf("\n== deep census (%d folders deep) ==\n", depth);
    std::printf("census: %s\n", line_with(census.console, " folders.").c_str());
    std::printf("stack high-water: %llu of %llu bytes\n", (unsigned long long)census.stats.stack,
                (unsigned long long)census.stats.room);

    std::printf("\n== fr of a 4 MiB file ==\n");
    std::printf("emulated image: %s\n", line_with(emu_fr.console, "kB/sec").c_str());
    {
        const std::string tmp = make_dir(), card = transfer_card(tmp);
        const Run sim_fr = run_board(kSim, "--card " + card, "\nfi 0\nfo 1 BIG.BIN\nfr 4194304\nfc\n", tmp);
        std::printf("host build:     %s\n", line_with(sim_fr.console, "kB/sec").c_str());
        fs::remove_all(tmp);
    }

    std::printf("\n== emulation speed (virtual seconds per wall second; the board runs at 1) ==\n");
    std::vector<Speed> old;
    if (!before.empty()) {
        g_emulator = before_emu;
        std::string ignored;
        const Stats old_suite = transcript_suite(ignored);
        Run c, f;
        old = speeds(depth, old_suite, c, f);
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (!old.empty()) print_speed(old[i], "before");
        print_speed(after[i], old.empty() ? "" : "after");
    }
    return 0;
}
