// The text layer and number printers, checked pixel by pixel on the panel model.
#include <gtest/gtest.h>

#include <functional>

#include "glcd.h"
#include "lcd_numbers.h"
#include "lcd_text.h"
#include "lib_fonts.h"
#include "unit/lcd/panel.h"

namespace {

class Text : public ::testing::Test {
protected:
    void SetUp() override {
        LCD_Initializtion();
        LCD_Clear(Red);
        reset_text_state();
    }
    void TearDown() override { reset_text_state(); }
    PanelBoard p;
};

// "A" occupies x 1 to 8 and "B" x 9 to 16 on rows 0 to 11; nothing else moves.
TEST_F(Text, TwoCharactersInFont2) {
    GUI_Text("AB");
    EXPECT_EQ(curposx, 16);
    EXPECT_EQ(read_text(*p.lcd, 0, 0, 2), "AB");
    for (unsigned y = 0; y < 14; ++y)
        for (unsigned x = 0; x < 20; ++x) {
            const bool cell = x >= 1 && x <= 16 && y <= 11;
            if (!cell) EXPECT_EQ(p.lcd->pixel(x, y), Red) << x << "," << y;
            else EXPECT_NE(p.lcd->pixel(x, y), Red) << x << "," << y;
        }
    // the telling rows of "A": 00 18 3C 66 ...
    EXPECT_EQ(p.lcd->pixel(4, 1), Black);
    EXPECT_EQ(p.lcd->pixel(3, 1), White);
    EXPECT_EQ(p.lcd->pixel(4, 0), White);
}

TEST_F(Text, GotoCountsInCellsOfTheFont) {
    const struct { char font, line, column; uint16_t x, y; } cases[] = {
        {FONT2, 16, 14, 112, 180}, {FONT2, 1, 0, 0, 0}, {FONT1, 1, 1, 6, 9}, {FONT1, 2, 0, 0, 18},
        {FONT3, 2, 3, 12, 7},
    };
    for (auto& c : cases) {
        selectfont(c.font);
        lcd_goto(c.line, c.column);
        EXPECT_EQ(curposx, c.x) << int(c.font) << " " << int(c.line) << "," << int(c.column);
        EXPECT_EQ(curposy, c.y) << int(c.font) << " " << int(c.line) << "," << int(c.column);
    }
}

// An unknown font number must not half-switch the state.
TEST_F(Text, UnknownFontChangesNothing) {
    selectfont(FONT1);
    selectfont(4);
    EXPECT_EQ(ptr_font, f5x7.data());
    EXPECT_EQ(f_width, 5);
    EXPECT_EQ(f_height, 7);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(vertikal_zeichnen, 1);
    EXPECT_EQ(lcd_zeilen_versatz, 9);
}

// The column font stands on the cursor line, bit 0 at the top, inside a frame
// one pixel wider and two taller; three characters advance 18 pixels.
TEST_F(Text, ColumnFontWithFrame) {
    selectfont(FONT1);
    lcd_goto(1, 1);   // (6, 9)
    GUI_Text("A");
    const uint8_t* a = &f5x7[FONT_HEADER + ('A' - 32) * 5];
    for (unsigned j = 0; j < 5; ++j)
        for (unsigned r = 0; r < 7; ++r)
            EXPECT_EQ(p.lcd->pixel(7 + j, 3 + r), (a[j] >> r) & 1 ? Black : White) << j << "," << r;
    for (unsigned x = 6; x <= 11; ++x) {
        EXPECT_EQ(p.lcd->pixel(x, 2), White) << "frame above";
        EXPECT_EQ(p.lcd->pixel(x, 10), White) << "frame below";
    }
    for (unsigned y = 2; y <= 10; ++y) EXPECT_EQ(p.lcd->pixel(6, y), White) << "frame left";
    EXPECT_EQ(p.lcd->pixel(12, 5), Red) << "the right line is the next cell's";
    EXPECT_EQ(p.lcd->pixel(6, 11), Red);
    lcd_goto(2, 0);
    GUI_Text("abc");
    EXPECT_EQ(curposx, 18);
}

// The digit font hangs from the cursor line; its frame line above falls off the panel at line 1.
TEST_F(Text, DigitFontHangsBelowCursor) {
    selectfont(FONT3);
    lcd_goto(1, 1);   // (4, 0)
    GUI_Text("9");
    const uint8_t rows[5] = {7, 5, 7, 1, 7};
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_EQ(p.lcd->pixel(5 + j, r), (rows[r] >> (2 - j)) & 1 ? Black : White) << j << "," << r;
    for (unsigned x = 4; x <= 7; ++x) EXPECT_EQ(p.lcd->pixel(x, 5), White);
    for (unsigned y = 0; y <= 4; ++y) EXPECT_EQ(p.lcd->pixel(4, y), White);
    EXPECT_EQ(curposx, 8);
}

// A transparent background leaves what is under the glyph's zero bits.
TEST_F(Text, TransparentBackgroundKeepsPixels) {
    backcolor = TRANSPARENT;
    GUI_Text("A");
    EXPECT_EQ(p.lcd->pixel(4, 1), Black);
    EXPECT_EQ(p.lcd->pixel(3, 1), Red);
    EXPECT_EQ(p.lcd->pixel(1, 0), Red);
    selectfont(FONT1);   // the frame stays unpainted too
    lcd_goto(2, 10);
    GUI_Text("A");
    EXPECT_EQ(p.lcd->pixel(60, 11), Red);
}

// Characters a font lacks draw a blank cell (and read nothing past the table).
TEST_F(Text, CharactersOutsideTheFontDrawBlankCells) {
    const struct { char font; uint8_t c; unsigned x, y, w, h; } cases[] = {
        {FONT2, '{', 1, 0, 8, 12}, {FONT2, 0x1F, 1, 0, 8, 12}, {FONT2, 0xFF, 1, 0, 8, 12},
        {FONT3, 'A', 1, 0, 3, 5},  {FONT1, 0x80, 1, 3, 5, 7},
    };
    for (auto& c : cases) {
        LCD_Clear(Red);
        selectfont(c.font);
        curposx = 0;
        curposy = c.font == FONT1 ? 9 : 0;
        PutChar(c.c);
        for (unsigned y = c.y; y < c.y + c.h; ++y)
            for (unsigned x = c.x; x < c.x + c.w; ++x)
                ASSERT_EQ(p.lcd->pixel(x, y), White) << int(c.font) << " " << int(c.c) << " at " << x << "," << y;
    }
}

TEST_F(Text, EmptyTextDrawsNothing) {
    const uint64_t before = p.lcd->gram_writes;
    GUI_Text("");
    EXPECT_EQ(p.lcd->gram_writes, before);
    EXPECT_EQ(curposx, 0);
}

TEST_F(Text, NumberPrinters) {
    const struct { std::function<void()> draw; const char* text; } cases[] = {
        {[] { lcd_int2(5); }, "05"},          {[] { lcd_int2(12); }, "12"},
        {[] { lcd_int2(123); }, "123"},       {[] { lcd_int3(7); }, "007"},
        {[] { lcd_int3(42); }, "042"},        {[] { lcd_int3(1000); }, "1000"},
        {[] { lcd_int(-42); }, "-42"},        {[] { lcd_int(0); }, "0"},
        {[] { lcd_dez(1234); }, "12,34"},     {[] { lcd_dez(7); }, "0,07"},
        {[] { lcd_dez(1205); }, "12,05"},     {[] { lcd_dez(-1205); }, "-12,05"},
        {[] { lcd_long(1234567); }, "1234567"}, {[] { lcd_long(5); }, "0005"},
        {[] { lcd_long(-1234); }, "-1234"},   {[] { lcd_hex(0x3A); }, "3A"},
        {[] { lcd_hex(0x0F); }, "0F"},        {[] { lcd_bitweise(0xA5); }, "10100101"},
        {[] { lcd_int3(100000000); }, "100000000"},
    };
    for (auto& c : cases) {
        curposx = curposy = 0;
        c.draw();
        const unsigned n = unsigned(std::string(c.text).size());
        EXPECT_EQ(read_text(*p.lcd, 0, 0, n), c.text);
        EXPECT_EQ(curposx, 8 * n) << c.text;
    }
}

}  // namespace
