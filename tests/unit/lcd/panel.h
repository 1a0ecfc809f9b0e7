// A simulated board with its clocks set up, the firmware's vector table, the
// display on SSP0 and the push-button; and a reader of FONT2 text on the panel.
#pragma once
#include <cstdint>
#include <string>

#include "core/board.h"
#include "devices/button.h"
#include "devices/lcd.h"

struct PanelBoard {
    explicit PanelBoard(uint16_t device_code = sim::Lcd::kDeviceCode);
    ~PanelBoard();
    sim::Board board;
    sim::Lcd* lcd = nullptr;
    sim::Button* button = nullptr;
};

// The text state as after reset: FONT2, black on white, cursor at (0, 0).
void reset_text_state();

// The FONT2 characters whose cells start at pixel (x, y) of the user's view,
// `count` cells to the right; a cell matching no glyph in `fg` reads as '?'.
std::string read_text(const sim::Lcd& lcd, unsigned x, unsigned y, unsigned count, uint16_t fg = 0x0000);
// The same for text placed with lcd_goto(line, column) in FONT2.
std::string read_line(const sim::Lcd& lcd, unsigned line, unsigned column, unsigned count, uint16_t fg = 0x0000);
