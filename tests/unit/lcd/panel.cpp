#include "unit/lcd/panel.h"

#include "glcd.h"
#include "lcd_text.h"
#include "lib_fonts.h"
#include "board/host_firmware.h"
#include "board/mini_dk.h"
#include "system_init.h"

namespace {
constexpr unsigned kCellW = 8, kCellH = 12;
}  // namespace

PanelBoard::PanelBoard(uint16_t device_code) {
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    sim::load_host_firmware(board);
    lcd = &sim::mini_dk::mount_display(board, device_code);
    button = &sim::mini_dk::mount_button(board);
    SystemInit();
}

PanelBoard::~PanelBoard() { sim::Board::install(nullptr); }

void reset_text_state() {
    selectfont(FONT2);
    frontcolor = Black;
    backcolor = White;
    curposx = curposy = 0;
}

std::string read_text(const sim::Lcd& lcd, unsigned x, unsigned y, unsigned count, uint16_t fg) {
    std::string out;
    for (unsigned n = 0; n < count; ++n) {
        uint8_t rows[kCellH] = {};
        for (unsigned i = 0; i < kCellH; ++i)
            for (unsigned j = 0; j < kCellW; ++j)
                if (lcd.pixel(x + n * kCellW + 1 + j, y + i) == fg) rows[i] |= uint8_t(0x80u >> j);
        char found = '?';
        for (uint32_t g = 0; g < F8X12_GLYPHS && found == '?'; ++g) {
            bool same = true;
            for (unsigned i = 0; i < kCellH && same; ++i) same = f8x12[FONT_HEADER + g * kCellH + i] == rows[i];
            if (same) found = char(0x20 + g);
        }
        out += found;
    }
    return out;
}

std::string read_line(const sim::Lcd& lcd, unsigned line, unsigned column, unsigned count, uint16_t fg) {
    return read_text(lcd, column * kCellW, (line - 1) * kCellH, count, fg);
}
