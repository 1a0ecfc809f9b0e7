// Console text layer: character and string output, a small printf, hex dump
// lines, a line editor and an integer parser. Knows nothing of the serial port:
// characters leave through xfunc_out and arrive through xfunc_in.
#pragma once
#include <stdint.h>
#include <type_traits>

// Build-time switches.
constexpr bool _USE_XFUNC_OUT = true;  // output through the xfunc_out hook
constexpr bool _CR_CRLF = true;        // a line feed leaves as CR LF
constexpr bool _USE_XFUNC_IN = true;   // input through the xfunc_in hook
constexpr bool _LINE_ECHO = true;      // xgets echoes what it accepts

// Item widths of put_dump.
constexpr int DW_CHAR = 1;
constexpr int DW_SHORT = 2;
constexpr int DW_LONG = 4;

// Output hook; output is dropped while it is null.
extern void (*xfunc_out)(uint8_t c);
// Input hook; a returned 0 means that input has ended.
extern uint8_t (*xfunc_in)(void);

#define xdev_out(func) (xfunc_out = (func))
#define xdev_in(func) (xfunc_in = (func))

void xputc(char c);
void xputs(const char* str);
// One dump line: the address label, then len items; a len of 0 or less prints no items.
void put_dump(const void* buff, uint32_t addr, int len, int width);
// Reads one edited line into buff (at most len - 1 characters and a zero).
// 1: a line was completed; 0: input ended (buff is then not terminated).
int xgets(char* buff, int len);
// Parses one integer at *str into *res and advances *str; 1 on success.
// The value is 32 bits and wraps, as every argument slot of the monitor is.
int xatoi(char** str, int32_t* res);

// ---- xprintf ---------------------------------------------------------------
// The format takes "%[0|-][width][l|L]conv", conv one of s c b o u d x X.
//
// Arguments travel as typed slots, not C varargs (host pointers are 64-bit):
//  - any integer, bool or enum of up to 32 bits is one 32-bit word; plain char
//    is taken as unsigned (as on the target); the conversion reinterprets the
//    word, so "%u" of -1 prints 4294967295;
//  - a 64-bit integer (uint64_t, int64_t) is one 64-bit slot that every number
//    conversion prints in full ("%lu" of 5000000000 prints 5000000000); it
//    converts up to 32 digits, where a 32-bit word keeps its lowest 16;
//  - a char or byte pointer (or array) is a string for "%s"; a null pointer
//    prints nothing. Other pointers do not compile.
// Fixed-width types print alike on target and host; `long` is 64-bit on the
// host, so it is not used for printed values.
// A missing argument reads as 0 or as an empty string.

struct XfArg {
    enum Kind : uint8_t { WORD, WIDE, STR };
    uint64_t v;    // the word, the 64-bit value or the string's address
    Kind kind;
};

template <typename T>
inline XfArg xf_arg(T a) {
    if constexpr (std::is_pointer_v<T>) {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        static_assert(std::is_same_v<P, char> || std::is_same_v<P, unsigned char> ||
                          std::is_same_v<P, signed char>,
                      "xprintf takes only char or byte pointers (for %s)");
        return XfArg{reinterpret_cast<uintptr_t>(a), XfArg::STR};
    } else if constexpr (std::is_enum_v<T>) {
        return xf_arg(static_cast<std::underlying_type_t<T>>(a));
    } else {
        static_assert(std::is_integral_v<T>, "xprintf takes integers and strings only");
        static_assert(sizeof(T) <= 8, "xprintf integers are at most 64 bits");
        if constexpr (sizeof(T) == 8)
            return XfArg{static_cast<uint64_t>(a), XfArg::WIDE};
        else if constexpr (std::is_same_v<T, char>)
            return XfArg{static_cast<uint8_t>(a), XfArg::WORD};
        else
            return XfArg{static_cast<uint32_t>(a), XfArg::WORD};
    }
}
inline XfArg xf_arg(std::nullptr_t) { return XfArg{0, XfArg::STR}; }

// The formatter behind xprintf: n argument slots at args.
void xvprintf(const char* fmt, const XfArg* args, uint32_t n);

template <typename... A>
inline void xprintf(const char* fmt, A... args) {
    const XfArg slots[sizeof...(A) + 1] = {xf_arg(args)..., XfArg{0, XfArg::WORD}};
    xvprintf(fmt, slots, sizeof...(A));
}
