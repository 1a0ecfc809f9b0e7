// Sector transfer speed of the monitor on the simulated board: "br 0 L 32" and
// "bw 0 L 32" (16 KiB each through the card driver) in virtual time, as a
// share of what the 25 MHz SPI clock can carry at all (3125 kB/s of raw bits),
// for a card without access delays and for one with the delays of
// CardTiming::typical(). Also the wall time the host needs per 4 MiB moved.
//
//   bench_sdcard [rounds]    commands of each kind per card (default 256: 4 MiB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "LPC17xx.h"
#include "core/board.h"
#include "devices/sdcard.h"
#include "fat/xprintf.h"
#include "monitor.h"
#include "board/host_firmware.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "system_init.h"

namespace {

constexpr double SPI_LIMIT_KBS = 25e6 / 8 / 1000;
constexpr uint32_t TRANSFER = 32 * 512;
constexpr uint32_t FIRST_LBA = 2048;

std::string g_console;
void console(uint8_t c) { g_console.push_back(char(c)); }

struct Figures {
    double virtual_us = 0;   // per command
    double bus_bytes = 0;    // bytes on SSP0 per command
    double wall_s_per_4mib = 0;
};

// Runs "br" or "bw" (verb "r" or "w") `rounds` times on successive 16 KiB
// ranges; every one must answer rc=0.
bool measure(sim::Board& board, const char* verb, unsigned rounds, Figures& f) {
    const sim::Time t0 = board.now();
    const uint64_t bytes0 = board.counters().spi_bytes;
    const auto w0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < rounds; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%s 0 %u 32", verb, FIRST_LBA + 32 * (i % 64));
        g_console.clear();
        mon_buffer(line);
        if (g_console != "rc=0\r\n") {
            std::fprintf(stderr, "bench_sdcard: b%s answered %s\n", line, g_console.c_str());
            return false;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    f.virtual_us = double(board.now() - t0) / sim::kUs / rounds;
    f.bus_bytes = double(board.counters().spi_bytes - bytes0) / rounds;
    f.wall_s_per_4mib = wall / (double(rounds) * TRANSFER) * (4u << 20);
    return true;
}

void print(const char* card, const char* cmd, const Figures& f) {
    const double kbs = TRANSFER / f.virtual_us * 1e6 / 1000;
    std::printf("%-10s %-12s %9.0f us %8.0f kB/s %6.1f %%   %6.0f bytes %5.1f %%   %6.2f s\n", card, cmd, f.virtual_us,
                kbs, 100 * kbs / SPI_LIMIT_KBS, f.bus_bytes, 100.0 * TRANSFER / f.bus_bytes, f.wall_s_per_4mib);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned rounds = argc > 1 ? unsigned(std::atoi(argv[1])) : 256;
    if (!rounds) {
        std::fprintf(stderr, "usage: bench_sdcard [rounds]\n");
        return 2;
    }
    std::printf("%u commands each, 32 sectors (16 KiB) per command; bus limit %.0f kB/s at 25 MHz\n", rounds,
                SPI_LIMIT_KBS);
    std::printf("%-10s %-12s %12s %13s %8s   %12s %7s   %s\n", "card", "command", "virtual", "throughput", "of bus",
                "on the bus", "payload", "wall per 4 MiB");
    const struct {
        const char* name;
        sim::CardTiming timing;
    } cards[] = {{"no delay", sim::CardTiming{}}, {"typical", sim::CardTiming::typical()}};
    for (const auto& c : cards) {
        sim::Board board;
        sim::Board::install(&board);
        board.quiet_warnings = true;
        sim::mini_dk::build(board);
        sim::load_host_firmware(board);
        SystemInit();
        SYST_RVR = 99999;
        SYST_CSR = 7;
        sim::CardConfig cfg;
        cfg.timing = c.timing;
        std::string error;
        auto card = sim::SdCard::make(board, std::make_unique<sim::RamBlocks>(131072), cfg, error);
        if (!card) {
            std::fprintf(stderr, "bench_sdcard: %s\n", error.c_str());
            return 1;
        }
        sim::mini_dk::attach_card(board, std::move(card));
        xdev_out(console);
        g_console.clear();
        char init[] = "i 0";
        mon_disk(init);
        if (g_console != "rc=0\r\n") {
            std::fprintf(stderr, "bench_sdcard: di 0 answered %s\n", g_console.c_str());
            return 1;
        }
        Figures f;
        if (!measure(board, "w", rounds, f)) return 1;
        print(c.name, "bw 0 L 32", f);
        if (!measure(board, "r", rounds, f)) return 1;
        print(c.name, "br 0 L 32", f);
        xdev_out(nullptr);
        sim::Board::install(nullptr);
    }
    const sim::CardTiming t = sim::CardTiming::typical();
    std::printf("typical: %.0f us to the first read block, %.0f us between read blocks, %.0f us busy per written\n"
                "block, %.0f us at the end of a write, %.0f ms to initialise\n",
                double(t.read_access) / sim::kUs, double(t.read_gap) / sim::kUs, double(t.write_busy) / sim::kUs,
                double(t.stop_busy) / sim::kUs, double(t.init) / sim::kMs);
    return 0;
}
