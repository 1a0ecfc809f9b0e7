// Text layer: characters in one of three bitmap fonts at a pixel cursor, with
// lines and columns counted in the current font's cells. Every pixel goes
// through LCD_SetPoint; no scrolling, wrapping or control characters.
#pragma once
#include <stdint.h>

// RGB565 colours
constexpr uint16_t White = 0xFFFF, WHITE = 0xFFFF;
constexpr uint16_t Black = 0x0000, BLACK = 0x0000;
constexpr uint16_t Grey = 0xF7DE;
constexpr uint16_t Blue = 0x001F;
constexpr uint16_t Blue2 = 0x051F;
constexpr uint16_t Red = 0xF800;
constexpr uint16_t Magenta = 0xF81F;
constexpr uint16_t Green = 0x07E0;
constexpr uint16_t Cyan = 0x7FFF;
constexpr uint16_t Yellow = 0xFFE0;
// A background value, not a colour: background pixels of a glyph are left as they are.
constexpr uint16_t TRANSPARENT = 1;

constexpr char FONT1 = 1;   // f5x7, columns drawn upward, framed: cell 6 x 9
constexpr char FONT2 = 2;   // f8x12, rows drawn downward: cell 8 x 12
constexpr char FONT3 = 3;   // f3x5, rows drawn downward, framed: cell 4 x 7

// Text state
extern const uint8_t* ptr_font;
extern uint8_t f_width, f_height;
extern uint8_t ascii_versatz;        // character code of the font's first glyph
extern uint8_t vertikal_zeichnen;    // 1: column glyphs drawn upward from the cursor line
extern uint8_t frame;                // 1: one-pixel frame in the background colour
extern uint8_t frame_vert_versatz;   // frame shift to the left
extern uint8_t frame_horz_versatz;   // frame shift downward
extern uint8_t lcd_zeilen_versatz;   // pixel offset of every text line
extern uint16_t curposx, curposy;
extern uint16_t frontcolor, backcolor;

// Sets the text state for FONT1, FONT2 or FONT3; any other number changes nothing.
void selectfont(char abfr);
// Line from 1, column from 0, in cells of the current font.
void lcd_goto(char Zeile, char Spalte);
// Draws one character at the cursor without moving it. A character the font
// does not hold draws a blank cell.
void PutChar(uint8_t ASCI);
// Draws the text, advancing the cursor one cell per character; an empty text draws nothing.
void GUI_Text(const char* str);
// One character at the cursor, advancing it as GUI_Text does.
void xlcd_write(char c);

#define lcd_write GUI_Text
#define glcd_write GUI_Text
#define glcd_goto lcd_goto
