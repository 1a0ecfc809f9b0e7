// The three bitmap fonts. Each table: a 7-byte header (two bytes not read,
// width, height, frame flag, column-layout flag, first character), then the
// glyphs in character order without gaps.
//  f5x7:  0x20..0x7F, 5 bytes a glyph, one byte per column, bit 0 the top row.
//  f8x12: 0x20..'z', 12 bytes a glyph, one byte per row, bit 7 the leftmost column.
//  f3x5:  0x20..'9', 5 bytes a glyph, one byte per row, bit 2 the leftmost column.
#pragma once
#include <stdint.h>
#include <array>

constexpr uint32_t FONT_HEADER = 7;
constexpr uint32_t F5X7_GLYPHS = 96, F8X12_GLYPHS = 91, F3X5_GLYPHS = 26;
constexpr uint32_t F5X7_SIZE = FONT_HEADER + F5X7_GLYPHS * 5;     // 487
constexpr uint32_t F8X12_SIZE = FONT_HEADER + F8X12_GLYPHS * 12;  // 1099
constexpr uint32_t F3X5_SIZE = FONT_HEADER + F3X5_GLYPHS * 5;     // 137

extern const std::array<uint8_t, F5X7_SIZE> f5x7;   // constant data
extern std::array<uint8_t, F8X12_SIZE> f8x12;       // initialised data in RAM
extern std::array<uint8_t, F3X5_SIZE> f3x5;         // initialised data in RAM
