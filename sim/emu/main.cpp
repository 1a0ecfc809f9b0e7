// lpc1768-emu FIRMWARE.elf [options]: the ARM image itself, executed instruction
// by instruction on the simulated board, with the options and the console of
// lpc1768-sim.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <memory>

#include "arm_cpu.h"
#include "gdb_target.h"
#include "board/lpc1768.h"
#include "output_file.h"
#include "simulator.h"

namespace {

constexpr const char* kEmuUsage =
    "  --stats FILE          write instruction counts, handler costs and the stack high-water\n"
    "                        mark to FILE when the emulator stops\n"
    "  --gdb PORT            GDB remote server on 127.0.0.1:PORT (target remote :PORT)\n"
    "  --gdb-wait            hold the processor at the reset vector until the debugger continues\n";

struct Emulator {
    std::string elf_path, stats_path, gdb_port;
    bool gdb_wait = false;
    sim::ElfImage image;
    std::unique_ptr<sim::ArmCpu> cpu;
    std::unique_ptr<sim::GdbTarget> gdb;
    std::chrono::steady_clock::time_point started;
};
Emulator g_emu;

// One "key value" line per figure, one "handler" line per exception and path.
bool write_stats(sim::Board& board, std::string& error) {
    std::ostringstream out;
    // The time a debugger held the board still is not emulation time.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_emu.started).count() -
                        (g_emu.gdb ? g_emu.gdb->held_seconds() : 0.0);
    const double virt = double(board.now()) / double(sim::kSec);
    const sim::ArmCpu& cpu = *g_emu.cpu;
    out << "instructions " << cpu.instructions() << "\n"
        << "virtual_seconds " << virt << "\n"
        << "wall_seconds " << wall << "\n"
        << "slices " << cpu.slices() << "\n"
        << "interrupts " << board.counters().interrupts << "\n"
        << "bus_accesses " << board.counters().bus_accesses << "\n"
        << "polls_skipped " << board.counters().polls_skipped << "\n"
        << "stack_high_water " << cpu.stack_high_water() << "\n"
        << "stack_room " << cpu.stack_room() << "\n";
    for (const auto& [exception, paths] : cpu.handler_stats()) {
        const uint32_t vector = sim::flash(board).read(4u * uint32_t(exception), 4);
        std::string name = g_emu.image.describe(vector & ~1u);
        if (name.empty()) name = "?";
        for (const auto& [path, s] : paths)
            out << "handler " << exception << " " << name << " calls " << s.calls << " instructions "
                << s.instructions << " most " << s.most << " path " << (path.empty() ? "-" : path) << "\n";
    }
    if (!output_file::replace(g_emu.stats_path, out.str(), error)) {
        error = "--stats: " + error;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> options;
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        options.push_back(argv[1]);
    } else if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "lpc1768-emu: the first argument is the firmware image (lpc1768-emu FIRMWARE.elf [options])\n");
        return 2;
    } else {
        g_emu.elf_path = argv[1];
        for (int i = 2; i < argc; ++i) {
            std::string* value = std::strcmp(argv[i], "--stats") == 0 ? &g_emu.stats_path
                                 : std::strcmp(argv[i], "--gdb") == 0 ? &g_emu.gdb_port
                                                                      : nullptr;
            if (std::strcmp(argv[i], "--gdb-wait") == 0) {
                g_emu.gdb_wait = true;
                continue;
            }
            if (!value) {
                options.push_back(argv[i]);
                continue;
            }
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lpc1768-emu: option %s needs a value\n", argv[i]);
                return 2;
            }
            *value = argv[++i];
        }
        if (g_emu.gdb_wait && g_emu.gdb_port.empty()) {
            std::fprintf(stderr, "lpc1768-emu: --gdb-wait needs --gdb PORT\n");
            return 2;
        }
    }

    sim::FirmwareRunner emu;
    emu.program = "lpc1768-emu";
    emu.synopsis = "lpc1768-emu FIRMWARE.elf [options]";
    emu.extra_usage = kEmuUsage;
    emu.prepare = [](sim::Board& board, sim::Frontend& front, std::string& error) {
        if (!g_emu.image.load(g_emu.elf_path, error)) return false;
        g_emu.cpu = std::make_unique<sim::ArmCpu>(board);
        g_emu.cpu->keep_handler_stats = !g_emu.stats_path.empty();
        if (!g_emu.cpu->load(g_emu.image, error)) return false;
        if (!g_emu.stats_path.empty()) {
            if (!output_file::check(g_emu.stats_path, error)) {
                error = "--stats: " + error;
                return false;
            }
            front.at_exit.push_back([&board](std::string& err) { return write_stats(board, err); });
        }
        if (!g_emu.gdb_port.empty()) {
            g_emu.gdb = std::make_unique<sim::GdbTarget>(board, *g_emu.cpu, front);
            if (g_emu.gdb_wait) g_emu.gdb->hold_at_reset();
            if (!g_emu.gdb->start(g_emu.gdb_port, error)) return false;
        }
        return true;
    };
    emu.start = [](sim::Board&) {
        g_emu.started = std::chrono::steady_clock::now();
        g_emu.cpu->reset();
        if (g_emu.gdb && g_emu.gdb->halt_at_reset()) g_emu.cpu->halt_here(sim::ArmCpu::DebugStop{});
        g_emu.cpu->run();
    };
    return sim::run_simulator(argv, options, emu);
}
