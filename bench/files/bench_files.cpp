// File transfer speed of the monitor on the simulated board: the kB/s that
// "fw", "fr" and "fx" print for a 4 MiB file, as a share of what the 25 MHz
// SPI clock can carry at all (3125 kB/s of raw bits; "fx" moves every byte
// twice), the virtual time that figure implies, and the wall time the
// simulator took, for the whole run and without the start-up (a run of
// "fi 0" alone). Each command runs in its own simulator process on a 64 MiB
// FAT16 card made by mkfs.fat.
//
//   bench_files [chunk ...]    chunk lengths for "fz" (default: 16384, the size of Buff)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SIM = std::string(LPC_BINARY_DIR) + "/sim/app/lpc1768-sim";
constexpr double SPI_LIMIT_KBS = 25e6 / 8 / 1000;  // 3125 kB/s
constexpr unsigned FILE_BYTES = 4u << 20;

std::string g_dir;

bool sh(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

struct Run {
    double wall_s = 0;
    std::string console;
};

// One simulator process typing lines at the monitor on the bench card.
bool run(const std::vector<std::string>& lines, Run& r) {
    std::ofstream in(g_dir + "/input.txt");
    for (auto& l : lines) in << l << "\n";
    in.close();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = sh(SIM + " --card " + g_dir + "/card.img --quiet < " + g_dir + "/input.txt > " + g_dir +
                       "/console.txt");
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream out(g_dir + "/console.txt", std::ios::binary);
    std::stringstream s;
    s << out.rdbuf();
    r.console = s.str();
    return ok;
}

bool report(const char* cmd, unsigned chunk, const Run& r, double startup_s) {
    std::smatch m;
    if (!std::regex_search(r.console, m, std::regex("(\\d+) bytes (read|written|copied) with (\\d+) kB/sec\\."))) {
        std::fprintf(stderr, "bench_files: no speed line from %s:\n%s\n", cmd, r.console.c_str());
        return false;
    }
    const unsigned long bytes = std::stoul(m[1]), kbs = std::stoul(m[3]);
    const double virtual_s = kbs ? bytes / 1e3 / kbs : 0;
    std::printf("%-4s %6u %9lu %8lu %7.1f%% %9.2f %9.2f %9.2f\n", cmd, chunk, bytes, kbs, 100.0 * kbs / SPI_LIMIT_KBS,
                virtual_s, r.wall_s, r.wall_s - startup_s);
    return bytes == FILE_BYTES;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> chunks;
    for (int i = 1; i < argc; i++) {
        char* end;
        const unsigned long v = std::strtoul(argv[i], &end, 0);
        if (*end || v < 1 || v > 16384) {
            std::fprintf(stderr, "bench_files: chunk length must be 1 to 16384, not '%s'\n", argv[i]);
            return 2;
        }
        chunks.push_back(unsigned(v));
    }
    if (chunks.empty()) chunks = {16384};

    char tmpl[] = "/tmp/bench-files-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    const std::string img = g_dir + "/card.img";
    if (!sh("mkfs.fat -C -F 16 " + img + " 65536 > /dev/null")) {
        std::fprintf(stderr, "bench_files: mkfs.fat failed (package dosfstools)\n");
        return 1;
    }
    Run base;
    if (!run({"fi 0"}, base)) return 1;
    std::printf("4 MiB transfers, rate as printed and as a share of the 25 MHz SPI limit (%.0f kB/s)\n",
                SPI_LIMIT_KBS);
    std::printf("simulator start-up alone: %.2f s wall\n", base.wall_s);
    std::printf("cmd   chunk     bytes     kB/s  of SPI virtual s    wall s  transfer\n");
    const std::string n = std::to_string(FILE_BYTES);
    bool ok = true;
    for (unsigned c : chunks) {
        const std::string fz = "fz " + std::to_string(c);
        Run w, r, x;
        ok = run({"fi 0", fz, "fo 0x0A BIG.BIN", "fw " + n + " 0x55", "fc"}, w) && report("fw", c, w, base.wall_s) &&
             run({"fi 0", fz, "fo 1 BIG.BIN", "fr " + n}, r) && report("fr", c, r, base.wall_s) &&
             run({"fi 0", fz, "fx BIG.BIN COPY.BIN"}, x) && report("fx", c, x, base.wall_s);
        if (!ok) break;
    }
    sh("rm -rf " + g_dir);
    return ok ? 0 : 1;
}
