// How fast the ARM image runs the monitor's console on the emulated board
// (lpc1768-emu's processor, in this process): virtual seconds per wall-clock
// second while the monitor waits for input, and while it streams the help text
// over and over, from the first prompt on (board bring-up is left out). Each
// figure runs in its own process.
//
//   bench_emu_console [--before BUILD] [--runs N]   runs both N times (3) and prints
//                                        a table of the medians; with --before, the same
//                                        figures of another build tree's bench_emu_console
//                                        side by side, the builds taking turns
//   bench_emu_console idle N     N virtual seconds waiting at the prompt (300 in the table)
//   bench_emu_console stream N   N virtual seconds of "?" commands (30 in the table)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../support/console_speed.h"
#include "arm_cpu.h"
#include "elf_image.h"

namespace {

const char* const kElf = LPC_BINARY_DIR "/firmware/firmware.elf";
sim::ElfImage g_image;
std::unique_ptr<sim::ArmCpu> g_cpu;

void load(sim::Board& board) {
    std::string error;
    g_cpu = std::make_unique<sim::ArmCpu>(board);
    g_cpu->keep_handler_stats = false;
    if (!g_image.load(kElf, error) || !g_cpu->load(g_image, error)) {
        std::fprintf(stderr, "bench_emu_console: %s: %s\n", kElf, error.c_str());
        std::exit(2);
    }
}

void start(sim::Board&) {
    g_cpu->reset();
    g_cpu->run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1][0] != '-')
        return bench::console_speed(argv[1], std::strcmp(argv[1], "stream") == 0, std::atof(argv[2]), load, start);
    return bench::console_speed_table(argc, argv, "simulated board speed (the ARM image on the emulated board)",
                                      "bench/emu/bench_emu_console", {"idle 300", "stream 30"});
}
