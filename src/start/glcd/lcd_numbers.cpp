#include "lcd_numbers.h"

#include "lcd_text.h"

namespace {

constexpr uint32_t NUMBER_TEXT = 18;

// Decimal text of value into buf; returns buf.
char* uitoa(uint32_t value, char* buf) {
    char digits[11];
    uint32_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    char* p = buf;
    while (n) *p++ = digits[--n];
    *p = 0;
    return buf;
}

char* itoa(int32_t value, char* buf) {
    if (value >= 0) return uitoa(uint32_t(value), buf);
    buf[0] = '-';
    uitoa(0u - uint32_t(value), buf + 1);
    return buf;
}

void draw_unsigned(uint32_t v) {
    char buf[NUMBER_TEXT];
    GUI_Text(uitoa(v, buf));
}

// "-" for a negative value; returns the magnitude.
uint32_t draw_sign(int32_t v) {
    if (v >= 0) return uint32_t(v);
    GUI_Text("-");
    return 0u - uint32_t(v);
}

}  // namespace

void lcd_int2(int int1) {
    if (int1 <= 9) GUI_Text("0");
    draw_unsigned(uint32_t(int1));
}

void lcd_int3(int int1) {
    if (int1 <= 99) GUI_Text("0");
    if (int1 <= 9) GUI_Text("0");
    draw_unsigned(uint32_t(int1));
}

void lcd_int(int int1) {
    char buf[NUMBER_TEXT];
    GUI_Text(itoa(int1, buf));
}

// Negative values draw "-" and their magnitude; thousands are not cut to 16 bits.
void lcd_long(int32_t test) {
    const uint32_t magnitude = draw_sign(test);
    draw_unsigned(magnitude / 1000);
    lcd_int3(int(magnitude % 1000));
}

// Negative values draw "-" and their magnitude.
void lcd_dez(int int1) {
    const uint32_t magnitude = draw_sign(int1);
    draw_unsigned(magnitude / 100);
    GUI_Text(",");
    lcd_int2(int(magnitude % 100));
}

void lcd_hex(uint8_t byteX) {
    constexpr char digits[] = "0123456789ABCDEF";
    xlcd_write(digits[byteX >> 4]);
    xlcd_write(digits[byteX & 0xFu]);
}

void lcd_bitweise(uint8_t byteX) {
    for (int bit = 7; bit >= 0; bit--) lcd_int((byteX >> bit) & 1);
}
