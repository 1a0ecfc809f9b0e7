// One fuzz run of the WAV player: the input is the file that "p" plays. It is written to a
// FAT volume in memory and played by load_wav through the 16 KB ring on a fresh simulated
// board, with the TIMER3 and PWM1 models taking the samples. Whatever the file holds, the
// player must return -1 or a key code, print its title first and leave the sound stopped.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LPC17xx.h"
#include "core/board.h"
#include "fat/sound.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"
#include "fatkit.h"
#include "file_disk.h"
#include "board/host_firmware.h"
#include "board/mini_dk.h"
#include "startup.h"
#include "system_init.h"

extern "C" const IsrVector g_pfnVectors[VECTOR_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    TIMER3_IRQHandler,  // 20: interrupt 4
    UART0_IRQHandler,   // 21: interrupt 5
};

DWORD get_fattime(void) { return 0x58210000; }  // 2024-01-01 00:00:00, for repeatable runs

namespace {

constexpr size_t MAX_FILE = 1u << 20;
constexpr size_t RING = 16384;
const char TITLE[] = "**** WAV Player ****\r\n";  // line ends leave as CR LF

std::string console;
void sink(uint8_t c) { console.push_back(char(c)); }

std::vector<uint8_t>& volume() {
    static std::vector<uint8_t> img;
    static FATFS fs;
    if (img.empty()) {
        img.assign(4u << 20, 0);
        file_disk::open_memory(img.data(), img.size());
        if (f_mount(0, &fs) != FR_OK || f_mkfs(0, 1, 0) != FR_OK) abort();
    }
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_FILE) return 0;
    volume();
    FIL f;
    UINT bw = 0;
    if (f_open(&f, "T.WAV", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK ||
        f_write(&f, data, UINT(size), &bw) != FR_OK || bw != size || f_close(&f) != FR_OK ||
        f_open(&f, "T.WAV", FA_READ) != FR_OK)
        abort();  // the volume in memory cannot fail

    auto board = std::make_unique<sim::Board>();
    sim::Board::install(board.get());
    board->quiet_warnings = true;
    sim::mini_dk::build(*board);
    sim::load_host_firmware(*board);
    board->on_fault = [](const std::string&) { abort(); };
    SystemInit();
    uart0_init();
    xdev_out(sink);
    console.clear();

    static uint8_t ring[RING];
    const int rc = load_wav(&f, "WAV Player", ring, RING);
    f_close(&f);
    if (rc < -1 || rc > 255) abort();
    if (console.compare(0, strlen(TITLE), TITLE) != 0) abort();
    if (PCONP & PCTIM3) abort();  // TIMER3 still powered: the sound was not stopped

    sound_stop();
    sim::Board::install(nullptr);
    return 0;
}
