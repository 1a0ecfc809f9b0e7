// Number printers of the text layer: decimal, fixed-point, hexadecimal and
// binary text at the cursor, in the current font.
#pragma once
#include <stdint.h>

void lcd_int2(int int1);       // at least two digits
void lcd_int3(int int1);       // at least three digits
void lcd_int(int int1);        // signed decimal
void lcd_long(int32_t test);   // thousands, then three digits: 5 gives 0005
void lcd_dez(int int1);        // hundredths: 1205 gives 12,05
void lcd_hex(uint8_t byteX);   // two upper-case hexadecimal digits
void lcd_bitweise(uint8_t byteX);   // eight binary digits, bit 7 first
