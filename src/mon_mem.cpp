// Memory and clock commands ("m...", "t"). Addresses are used as given: no
// range or alignment check, half-words and words are single accesses.
#include "monitor.h"

#include "LPC17xx.h"
#include "fat/rtc.h"
#include "fat/xprintf.h"
#include "start/start.h"

namespace {

constexpr uint32_t DUMP_LINE = 16;     // bytes per dump line
constexpr uint32_t DUMP_DEFAULT = 128; // bytes dumped without a count

// Item width from the character after the command letters: "h" 2, "w" 4, anything else 1.
int item_width(char c) { return c == 'h' ? DW_SHORT : c == 'w' ? DW_LONG : DW_CHAR; }

uint32_t load(uint32_t addr, int w) {
    if (w == DW_LONG) return MEM32(addr);
    if (w == DW_SHORT) return MEM16(addr);
    return MEM8(addr);
}

void store(uint32_t addr, uint32_t value, int w) {
    if (w == DW_LONG) MEM32(addr) = value;
    else if (w == DW_SHORT) MEM16(addr) = uint16_t(value);
    else MEM8(addr) = uint8_t(value);
}

// Address arithmetic wraps as the 32-bit bus does.
int32_t offset(int32_t addr, uint32_t by) { return int32_t(uint32_t(addr) + by); }

// One dump line of n items read at addr with accesses of width w.
void dump_line(uint32_t addr, int n, int w) {
    uint8_t bytes[DUMP_LINE];
    for (int i = 0; i < n; i++) {
        const uint32_t v = load(addr + uint32_t(i * w), w);
        for (int k = 0; k < w; k++) bytes[i * w + k] = uint8_t(v >> (8 * k));
    }
    put_dump(bytes, addr, n, w);
}

void dump(char* cp) {
    if (!*cp) return;
    const int w = item_width(*cp++);
    if (!xatoi(&cp, &p1)) return;
    if (!xatoi(&cp, &p2)) p2 = int32_t(DUMP_DEFAULT) / w;
    const int n = int(DUMP_LINE) / w;
    for (; p2 >= n; p1 = offset(p1, DUMP_LINE), p2 -= n) dump_line(uint32_t(p1), n, w);
    if (p2 > 0) dump_line(uint32_t(p1), int(p2), w);   // a negative count dumps nothing
}

void fill(char* cp) {
    if (!xatoi(&cp, &p1) || !xatoi(&cp, &p2) || !xatoi(&cp, &p3)) return;
    uint32_t addr = uint32_t(p1);
    for (uint32_t n = uint32_t(p3); n; n--) MEM8(addr++) = uint8_t(p2);
}

// Prompts with the address and its content and takes one line per item;
// "." or the end of input leaves the mode.
void edit_interactive(int w) {
    for (;;) {
        const uint32_t addr = uint32_t(p1);
        if (w == DW_LONG) xprintf("%08X 0x%08X-", addr, load(addr, w));
        else if (w == DW_SHORT) xprintf("%08X 0x%04X-", addr, load(addr, w));
        else xprintf("%08X 0x%02X-", addr, load(addr, w));
        if (!xgets(Line, sizeof Line)) return;
        char* cp = Line;
        if (*cp == '.') return;
        if (static_cast<uint8_t>(*cp) < ' ') {
            p1 = offset(p1, uint32_t(w));
            continue;
        }
        if (xatoi(&cp, &p2)) {
            store(addr, uint32_t(p2), w);
            p1 = offset(p1, uint32_t(w));
        }
    }
}

void edit(char* cp) {
    if (!*cp) return;
    const int w = item_width(*cp++);
    if (!xatoi(&cp, &p1)) return;
    if (!xatoi(&cp, &p2)) {
        edit_interactive(w);
        return;
    }
    do {
        store(uint32_t(p1), uint32_t(p2), w);
        p1 = offset(p1, uint32_t(w));
    } while (xatoi(&cp, &p2));
}

}  // namespace

void mon_memory(char* cp) {
    switch (*cp++) {
    case 'd': dump(cp); break;
    case 'f': fill(cp); break;
    case 'e': edit(cp); break;
    default: break;
    }
}

void mon_time(char* cp) {
    if (xatoi(&cp, &p1)) {
        rtc.year = uint16_t(p1);
        xatoi(&cp, &p1);   // a field that fails to read is stored as 0
        rtc.month = uint8_t(p1);
        xatoi(&cp, &p1);
        rtc.mday = uint8_t(p1);
        xatoi(&cp, &p1);
        rtc.hour = uint8_t(p1);
        xatoi(&cp, &p1);
        rtc.min = uint8_t(p1);
        if (!xatoi(&cp, &p1)) return;
        rtc.sec = uint8_t(p1);
        rtc_settime(&rtc);
    }
    rtc_gettime(&rtc);
    xprintf("%u/%u/%u %02u:%02u:%02u\n", rtc.year, rtc.month, rtc.mday, rtc.hour, rtc.min, rtc.sec);
    lcd_rtc();
}
