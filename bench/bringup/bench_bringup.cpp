// Wall-clock and virtual time of the board bring-up on the simulated board
// with the display attached: the whole init_all, then its two costly parts
// again on their own, a full-panel LCD_Clear and the cpuspeed calibration.
#include <chrono>
#include <cstdio>
#include <functional>

#include "core/board.h"
#include "glcd.h"
#include "lcd_text.h"
#include "board/host_firmware.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "start/start.h"
#include "system_init.h"

namespace {

void measure(sim::Board& board, const char* what, const std::function<void()>& fn) {
    const sim::Time v0 = board.now();
    const uint64_t spi0 = board.counters().spi_bytes, nop0 = board.counters().nops;
    const auto w0 = std::chrono::steady_clock::now();
    fn();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::printf("%-22s %9.1f ms wall %9.1f ms virtual %10llu SPI bytes %11llu NOPs\n", what, wall * 1e3,
                double(board.now() - v0) / 1e9, (unsigned long long)(board.counters().spi_bytes - spi0),
                (unsigned long long)(board.counters().nops - nop0));
}

}  // namespace

int main() {
    static sim::Board board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board, sim::mini_dk::Parts{true, true});
    sim::load_host_firmware(board);
    SystemInit();
    measure(board, "init_all", [] { init_all(); });
    measure(board, "LCD_Clear", [] { LCD_Clear(Red); });
    measure(board, "cpuspeed", [] { cpuspeed(); });
    std::printf("F_DELAY %u\n", F_DELAY);
    return 0;
}
