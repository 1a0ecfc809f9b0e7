// One fuzz run of the monitor's command line: the input is what the user types, lines
// ended by a line feed, edit modes and confirmations included. It runs on a fresh board
// with a formatted card (files, a folder and a WAV file on it), each line through the
// prompt loop's dispatch. Crashes and sanitizer reports are failures; so is a line that
// waits longer than the longest time-out allows, unless it is one that moves as much data
// as it is told to (transfers, dumps, playback, formatting, erasing).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fat/xprintf.h"
#include "fatkit.h"
#include "monitor_rig.h"

namespace {

// The card every run starts from: FAT16, a folder tree, two files and a short WAV file.
std::shared_ptr<const std::vector<uint8_t>> card() {
    static std::shared_ptr<const std::vector<uint8_t>> img;
    if (!img) {
        const std::string fill = "fk DIR1\nfk DIR1/SUB\nfo 0x0A HELLO.TXT\nfw 700 0x41\nfc\n"
                                 "fo 0x0A DIR1/DATA.BIN\nfw 5000 0x5A\nfc\n";
        img = std::make_shared<const std::vector<uint8_t>>(make_card_image(32768, 1, 0, fill, [] {
            std::string wav("RIFF\x2c\x03\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0"
                            "data\x08\x03\0\0", 44);
            wav += std::string(776, '\x80');  // 0.1 s of silence at 8 kHz
            FIL f;
            UINT bw;
            if (f_open(&f, "TUNE.WAV", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK ||
                f_write(&f, wav.data(), UINT(wav.size()), &bw) != FR_OK || f_close(&f) != FR_OK)
                abort();
        }));
    }
    return img;
}

bool in_ram(uint32_t a) { return (a >= 0x10000000u && a < 0x10008000u) || (a >= 0x2007C000u && a < 0x20084000u); }

// Memory writes stay in RAM: a store to a peripheral register can stop the clock or the
// tick the monitor relies on, which is the user's doing, not a fault of the firmware.
void keep_memory_writes_in_ram(std::string& line) {
    if (line.size() < 2 || line[0] != 'm' || (line[1] != 'f' && line[1] != 'e')) return;
    std::string args = line.substr(line[1] == 'e' && line.size() > 2 ? 3 : 2);
    char* p = args.data();
    int32_t addr;
    if (xatoi(&p, &addr) && !in_ram(uint32_t(addr))) line.clear();
}

// Commands whose run time grows with what they are told to move or show.
bool may_take_long(const std::string& line) {
    static const char* const long_ones[] = {"fr", "fw", "fx", "fd", "fs", "fl", "fm", "p", "md", "mf", "dce", "be", "me"};
    for (const char* c : long_ones)
        if (line.compare(0, strlen(c), c) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto image = card();
    MonitorRig rig(image);
    std::string current;
    rig.filter = [&](std::string& line) {
        keep_memory_writes_in_ram(line);
        // "t" draws the time on the panel pixel by pixel over SSP0, which costs seconds of
        // host time per line here; the clock command has its own tests.
        if (!line.empty() && line[0] == 't') line.clear();
        current = line;
        // The longest wait of the card driver is 30 s (erasing); 35 s covers it. A command
        // that moves what it is told to gets 120 s of virtual time and is then cut short.
        rig.line_limit = (may_take_long(line) ? 120 : 35) * sim::kSec;
    };
    try {
        rig.type(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const RigStop& stop) {
        if (stop.kind == RigStop::time_limit && !may_take_long(current)) abort();  // a hang
        // else: a bus fault of a memory command at an unmapped address (as on the chip),
        // or a long command cut short
    }
    return 0;
}
