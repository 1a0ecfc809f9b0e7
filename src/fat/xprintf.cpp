// Console text layer.
#include "fat/xprintf.h"

void (*xfunc_out)(uint8_t c);
uint8_t (*xfunc_in)(void);

void xputc(char c) {
    if (_CR_CRLF && c == '\n') xputc('\r');
    if (_USE_XFUNC_OUT && xfunc_out) xfunc_out(static_cast<uint8_t>(c));
}

void xputs(const char* str) {
    while (*str) xputc(*str++);
}

namespace {

constexpr uint8_t F_ZERO = 1;  // "0" flag: pad numbers with zeros
constexpr uint8_t F_LEFT = 2;  // "-" flag: justify to the left

// Digits of v in radix r, lowest first, into buf; at most limit digits and at
// least one. Returns the number of digits.
template <typename U>
uint32_t to_digits(U v, uint32_t r, char alpha, char* buf, uint32_t limit) {
    uint32_t i = 0;
    do {
        const uint32_t d = static_cast<uint32_t>(v % r);
        v /= r;
        buf[i++] = static_cast<char>(d < 10 ? '0' + d : alpha + d - 10);
    } while (v && i < limit);
    return i;
}

void put_string(const XfArg& a, uint8_t flags, uint32_t width) {
    const char* s = a.kind == XfArg::STR ? reinterpret_cast<const char*>(static_cast<uintptr_t>(a.v)) : nullptr;
    if (!s) s = "";
    uint32_t j = 0;
    while (s[j]) j++;
    if (!(flags & F_LEFT))
        while (j++ < width) xputc(' ');
    xputs(s);
    while (j++ < width) xputc(' ');
}

void put_number(const XfArg& a, char conv, uint32_t radix, uint8_t flags, uint32_t width) {
    char buf[32];
    const char alpha = conv == 'x' ? 'a' : 'A';
    const bool is_signed = conv == 'd' || conv == 'D';
    bool neg = false;
    uint32_t i;
    if (a.kind == XfArg::WIDE) {
        uint64_t v = a.v;
        if (is_signed && static_cast<int64_t>(v) < 0) { v = 0 - v; neg = true; }
        i = to_digits<uint64_t>(v, radix, alpha, buf, 32);
    } else {
        uint32_t v = static_cast<uint32_t>(a.v);
        if (is_signed && static_cast<int32_t>(v) < 0) { v = 0 - v; neg = true; }
        i = to_digits<uint32_t>(v, radix, alpha, buf, 16);
    }
    if (neg) buf[i++] = '-';
    uint32_t j = i;
    const char pad = (flags & F_ZERO) ? '0' : ' ';
    if (!(flags & F_LEFT))
        while (j++ < width) xputc(pad);
    do xputc(buf[--i]); while (i);
    while (j++ < width) xputc(' ');
}

}  // namespace

void xvprintf(const char* fmt, const XfArg* args, uint32_t n) {
    uint32_t ai = 0;
    auto next = [&]() -> XfArg { return ai < n ? args[ai++] : XfArg{0, XfArg::WORD}; };
    for (;;) {
        char c = *fmt++;
        if (!c) return;
        if (c != '%') { xputc(c); continue; }
        uint8_t flags = 0;
        c = *fmt++;
        if (c == '0') { flags = F_ZERO; c = *fmt++; }
        else if (c == '-') { flags = F_LEFT; c = *fmt++; }
        uint32_t width = 0;
        while (c >= '0' && c <= '9') {
            width = width * 10 + static_cast<uint32_t>(c - '0');
            c = *fmt++;
        }
        if (c == 'l' || c == 'L') c = *fmt++;  // every slot has its own size
        if (!c) return;
        char u = c;
        if (u >= 'a' && u <= 'z') u = static_cast<char>(u - ('a' - 'A'));
        uint32_t radix;
        switch (u) {
        case 'S': put_string(next(), flags, width); continue;
        case 'C': xputc(static_cast<char>(next().v)); continue;
        case 'B': radix = 2; break;
        case 'O': radix = 8; break;
        case 'D':
        case 'U': radix = 10; break;
        case 'X': radix = 16; break;
        default: xputc(c); continue;
        }
        put_number(next(), c, radix, flags, width);
    }
}

void put_dump(const void* buff, uint32_t addr, int len, int width) {
    const uint8_t* bp = static_cast<const uint8_t*>(buff);
    xprintf("%08lX:", addr);
    switch (width) {
    case DW_CHAR:
        for (int i = 0; i < len; i++) xprintf(" %02X", bp[i]);
        xputc(' ');
        for (int i = 0; i < len; i++) xputc(bp[i] >= ' ' && bp[i] <= '~' ? static_cast<char>(bp[i]) : '.');
        break;
    case DW_SHORT:  // little-endian items, read bytewise so any alignment works
        for (; len > 0; len--, bp += 2) xprintf(" %04X", static_cast<uint16_t>(bp[0] | bp[1] << 8));
        break;
    case DW_LONG:
        for (; len > 0; len--, bp += 4)
            xprintf(" %08LX", static_cast<uint32_t>(bp[0] | bp[1] << 8 | bp[2] << 16 |
                                                    static_cast<uint32_t>(bp[3]) << 24));
        break;
    default:
        break;
    }
    xputc('\n');
}

int xgets(char* buff, int len) {
    if (!_USE_XFUNC_IN || !xfunc_in) return 0;
    int i = 0;
    for (;;) {
        const uint8_t c = xfunc_in();
        if (!c) return 0;
        if (c == '\r') break;
        if (c == '\b' && i) {
            i--;
            if (_LINE_ECHO) xputc(static_cast<char>(c));
            continue;
        }
        if (c >= ' ' && i < len - 1) {
            buff[i++] = static_cast<char>(c);
            if (_LINE_ECHO) xputc(static_cast<char>(c));
        }
    }
    buff[i] = 0;
    if (_LINE_ECHO) xputc('\n');
    return 1;
}

int xatoi(char** str, int32_t* res) {
    *res = 0;
    uint8_t c;
    while ((c = static_cast<uint8_t>(**str)) == ' ') (*str)++;
    const bool neg = c == '-';
    if (neg) c = static_cast<uint8_t>(*++(*str));
    uint32_t radix;
    if (c == '0') {
        c = static_cast<uint8_t>(*++(*str));
        if (c == 'x' || c == 'b') {
            radix = c == 'x' ? 16 : 2;
            c = static_cast<uint8_t>(*++(*str));
        } else if (c <= ' ') {
            return 1;
        } else if (c >= '0' && c <= '9') {
            radix = 8;
        } else {
            return 0;
        }
    } else if (c >= '1' && c <= '9') {
        radix = 10;
    } else {
        return 0;
    }
    uint32_t val = 0;
    while (c > ' ') {
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10u;
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10u;
        else return 0;
        if (d >= radix) return 0;
        val = val * radix + d;
        c = static_cast<uint8_t>(*++(*str));
    }
    *res = static_cast<int32_t>(neg ? 0 - val : val);
    return 1;
}
