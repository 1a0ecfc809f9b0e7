#include "lcd_text.h"

#include "glcd.h"
#include "lib_fonts.h"

const uint8_t* ptr_font = f8x12.data();
uint8_t f_width = 8, f_height = 12;
uint8_t ascii_versatz = 32;
uint8_t vertikal_zeichnen = 0;
uint8_t frame = 0;
uint8_t frame_vert_versatz = 0;
uint8_t frame_horz_versatz = 0;
uint8_t lcd_zeilen_versatz = 0;
uint16_t curposx = 0, curposy = 0;
uint16_t frontcolor = Black, backcolor = White;

namespace {

constexpr uint8_t COLUMN_FONT_FIRST = 32;   // the column drawing takes the first character as 32

struct FontSetting {
    const uint8_t* table;
    uint8_t width, height, vertical, framed, line_offset, first, frame_left, frame_down;
};

// Glyphs held by the table ptr_font points at; 0 for a table that is not one of the fonts.
uint32_t glyphs_of(const uint8_t* table) {
    if (table == f5x7.data()) return F5X7_GLYPHS;
    if (table == f8x12.data()) return F8X12_GLYPHS;
    if (table == f3x5.data()) return F3X5_GLYPHS;
    return 0;
}

void paint(uint16_t x, uint16_t y, bool set) {
    if (set)
        LCD_SetPoint(x, y, frontcolor);
    else if (backcolor != TRANSPARENT)
        LCD_SetPoint(x, y, backcolor);
}

// Frame lines below, above and on the left; the right one is the next cell's left one.
// A transparent background leaves the frame unpainted too.
void draw_frame(uint16_t x0, uint16_t y, uint16_t w, uint16_t h, uint16_t fv, uint16_t fh) {
    if (backcolor == TRANSPARENT) return;
    for (uint16_t i = 0; i <= w; i++) LCD_SetPoint(uint16_t(x0 - fv + i), uint16_t(y + fh + 1), backcolor);
    for (uint16_t i = 0; i <= w; i++) LCD_SetPoint(uint16_t(x0 - fv + i), uint16_t(y - h + fh), backcolor);
    for (uint16_t i = 0; i <= h; i++) LCD_SetPoint(uint16_t(x0 - fv), uint16_t(y - i + fh), backcolor);
}

}  // namespace

void selectfont(char abfr) {
    static const FontSetting settings[] = {
        {f5x7.data(), 5, 7, 1, 1, 9, 32, 0, 0},
        {f8x12.data(), 8, 12, 0, 0, 0, 32, 0, 0},
        {f3x5.data(), 3, 5, 0, 1, 0, 32, 0, 4},
    };
    if (abfr < FONT1 || abfr > FONT3) return;
    const FontSetting& s = settings[abfr - FONT1];
    ptr_font = s.table;
    f_width = s.width;
    f_height = s.height;
    vertikal_zeichnen = s.vertical;
    frame = s.framed;
    lcd_zeilen_versatz = s.line_offset;
    ascii_versatz = s.first;
    frame_vert_versatz = s.frame_left;
    frame_horz_versatz = s.frame_down;
}

void lcd_goto(char Zeile, char Spalte) {
    curposx = uint16_t(Spalte * (f_width + frame));
    curposy = uint16_t((Zeile - 1) * (f_height + 2 * frame) + lcd_zeilen_versatz);
}

void PutChar(uint8_t ASCI) {
    const uint16_t x0 = curposx, y = curposy, w = f_width, h = f_height;
    if (frame) draw_frame(x0, y, w, h, frame_vert_versatz, frame_horz_versatz);
    const uint16_t X = uint16_t(x0 + 1);
    const uint8_t first = vertikal_zeichnen ? COLUMN_FONT_FIRST : ascii_versatz;
    const uint32_t bytes_per_glyph = vertikal_zeichnen ? w : h;
    // Outside the table: a blank cell, and nothing read.
    const bool held = ASCI >= first && uint32_t(ASCI - first) < glyphs_of(ptr_font);
    const uint8_t* glyph = held ? ptr_font + FONT_HEADER + uint32_t(ASCI - first) * bytes_per_glyph : nullptr;
    if (vertikal_zeichnen) {
        for (uint16_t j = 0; j < w; j++) {
            const uint8_t b = glyph ? glyph[j] : 0;
            for (uint16_t i = 0; i < h; i++) paint(uint16_t(X + j), uint16_t(y - i), (b >> (h - 1 - i)) & 1u);
        }
    } else {
        for (uint16_t i = 0; i < h; i++) {
            const uint8_t b = glyph ? glyph[i] : 0;
            for (uint16_t j = 0; j < w; j++) paint(uint16_t(X + j), uint16_t(y + i), (b >> (w - 1 - j)) & 1u);
        }
    }
}

void GUI_Text(const char* str) {
    while (*str) {
        PutChar(uint8_t(*str++));
        curposx = uint16_t(curposx + f_width + (frame ? 1 : 0));
    }
}

void xlcd_write(char c) {
    const char one[2] = {c, 0};
    GUI_Text(one);
}
