// Console text layer: formatter, dump lines, line editor, integer parser; and
// the FAT time-stamp packing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat/rtc.h"
#include "fat/xprintf.h"

namespace {

std::string g_out;
std::string g_in;
size_t g_in_pos;

void out_hook(uint8_t c) { g_out.push_back(static_cast<char>(c)); }
uint8_t in_hook() { return g_in_pos < g_in.size() ? static_cast<uint8_t>(g_in[g_in_pos++]) : 0; }

class Text : public ::testing::Test {
protected:
    void SetUp() override {
        xdev_out(out_hook);
        xdev_in(in_hook);
        g_out.clear();
        g_in.clear();
        g_in_pos = 0;
    }
    void TearDown() override {
        xfunc_out = nullptr;
        xfunc_in = nullptr;
    }
    template <typename... A>
    static std::string fmt(const char* f, A... a) {
        g_out.clear();
        xprintf(f, a...);
        return g_out;
    }
};

// Each row: what the formatter printed, what it must print. A wrong row means
// console output of some command is misaligned or shows wrong numbers.
TEST_F(Text, FormatConversions) {
    const struct { std::string got; const char* want; } rows[] = {
        {fmt("%08lX", 6699u), "00001A2B"},
        {fmt("%x", 255u), "ff"},
        {fmt("%X", 255u), "FF"},
        {fmt("%5u", 42u), "   42"},
        {fmt("%-5u", 42u), "42   "},
        {fmt("%5d", -7), "   -7"},
        {fmt("%05d", -7), "000-7"},  // zero padding stands before the sign
        {fmt("%d", INT32_MIN), "-2147483648"},
        {fmt("%b", 65541u), "0000000000000101"},  // only the lowest 16 binary digits
        {fmt("%o", 8u), "10"},
        {fmt("%-12s|", "ABCDE"), "ABCDE       |"},
        {fmt("%3s", "ABCDE"), "ABCDE"},
        {fmt("%-s|", "ab"), "ab|"},
        {fmt("%05s", "ab"), "   ab"},  // the zero flag does not apply to strings
        {fmt("%5c|", 'A'), "A|"},       // width ignored by %c
        {fmt("%c", 0x141u), "A"},       // low 8 bits
        {fmt("%u", 0u), "0"},
        {fmt("%u", -1), "4294967295"},
        {fmt("%-05u|", 42u), "42   |"},  // a 0 after - is a width digit
        {fmt("%u", static_cast<char>(0xE9)), "233"},  // char is unsigned, as on the target
        {fmt("rc=%u FR_%s\n", 4u, "NO_FILE"), "rc=4 FR_NO_FILE\r\n"},
        {fmt("a%q%%b"), "aq%b"},  // unknown conversion prints its letter
        {fmt("a%"), "a"},         // a trailing % ends the output
        {fmt("a%05l"), "a"},
        {fmt("%u|%s|"), "0||"},  // missing arguments read as 0 and ""
        {fmt("%s|", static_cast<const char*>(nullptr)), "|"},
        {fmt("x\ny"), "x\r\ny"},
        {fmt("%s", "x\ny"), "x\r\ny"},
    };
    for (size_t i = 0; i < std::size(rows); i++) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

// 64-bit arguments print in full; without this, byte counts above 4 GiB wrap.
TEST_F(Text, WideArguments) {
    EXPECT_EQ(fmt("%10lu", uint64_t{5000000000u}), "5000000000");
    EXPECT_EQ(fmt("%lu", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(fmt("%d", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(fmt("%lX", uint64_t{0x123456789ABu}), "123456789AB");
    EXPECT_EQ(fmt("%u %lu", uint32_t{7}, uint64_t{1} << 32), "7 4294967296");
}

TEST_F(Text, XputsSendsLineFeedAsCrLf) {
    xputs("a\nb\n");
    EXPECT_EQ(g_out, "a\r\nb\r\n");
    xfunc_out = nullptr;  // no hook: output dropped, nothing crashes
    xputs("lost");
    EXPECT_EQ(g_out, "a\r\nb\r\n");
}

// A dump line of 16 bytes is 74 characters; the character column shows only 32..126.
TEST_F(Text, DumpBytes) {
    uint8_t b[16];
    for (int i = 0; i < 16; i++) b[i] = static_cast<uint8_t>(0x41 + i);
    b[0] = 0;
    b[1] = 127;
    b[2] = 32;
    b[3] = 0xFF;
    b[4] = '~';
    put_dump(b, 0x1A2B, 16, DW_CHAR);
    const std::string want =
        "00001A2B: 00 7F 20 FF 7E 46 47 48 49 4A 4B 4C 4D 4E 4F 50 .. .~FGHIJKLMNOP\r\n";
    EXPECT_EQ(g_out, want);
    EXPECT_EQ(g_out.size(), 74u + 2u);
}

// Half-words and words are little-endian whatever the alignment of the source.
TEST_F(Text, DumpWidths) {
    alignas(4) const uint8_t b[10] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    const struct { int len, width; const char* want; } rows[] = {
        {2, DW_SHORT, "00000010: 0201 0403\r\n"},
        {2, DW_LONG, "00000010: 04030201 08070605\r\n"},
        {0, DW_SHORT, "00000010:\r\n"},   // no items: a count of 0 or less must not walk memory
        {-1, DW_LONG, "00000010:\r\n"},
        {0, DW_CHAR, "00000010: \r\n"},
        {1, 3, "00000010:\r\n"},  // unknown width: no items
    };
    for (const auto& r : rows) {
        g_out.clear();
        put_dump(b + 1, 0x10, r.len, r.width);
        EXPECT_EQ(g_out, r.want) << "len " << r.len << " width " << r.width;
    }
}

// Each row: input, result, value, where *str stops (offset), -1 meaning the end.
TEST_F(Text, XatoiTable) {
    const struct { const char* in; int ok; int32_t val; int stop; } rows[] = {
        {"  123", 1, 123, -1},
        {"-0x10", 1, -16, -1},
        {"0b101", 1, 5, -1},
        {"017", 1, 15, -1},
        {"08", 0, 0, 1},
        {"0 ", 1, 0, 1},
        {"-0", 1, 0, -1},
        {"0X10", 0, 0, 1},
        {"+5", 0, 0, 0},
        {"12ab", 0, 0, 2},
        {"0x1F:", 0, 0, 4},
        {"0x", 1, 0, -1},
        {"4294967295", 1, -1, -1},
        {"", 0, 0, -1},
        {"   ", 0, 0, -1},
        {"- 5", 0, 0, 1},
        {"\t5", 0, 0, 0},  // only blanks are skipped
        {"7 8", 1, 7, 1},  // the blank that ends a number is not consumed
        {"0xfF", 1, 255, -1},
        {"1\xC8", 0, 0, 1},  // bytes above 127 are no digits
    };
    for (const auto& r : rows) {
        char buf[32];
        std::strcpy(buf, r.in);
        char* p = buf;
        int32_t v = 12345;
        EXPECT_EQ(xatoi(&p, &v), r.ok) << '"' << r.in << '"';
        EXPECT_EQ(v, r.val) << '"' << r.in << '"';
        const long stop = r.stop < 0 ? static_cast<long>(std::strlen(buf)) : r.stop;
        EXPECT_EQ(p - buf, stop) << '"' << r.in << '"';
    }
}

class LineEdit : public Text {
protected:
    char buf[256];
    int run(const std::string& in) {
        g_in = in;
        g_in_pos = 0;
        g_out.clear();
        std::memset(buf, 'X', sizeof buf);
        return xgets(buf, sizeof buf);
    }
};

TEST_F(LineEdit, Editing) {
    const struct { std::string in; const char* line; const char* echo; } rows[] = {
        {"ab\bc\r", "ac", "ab\bc\r\n"},
        {"\b\bx\r", "x", "x\r\n"},                       // backspace on an empty line: no echo
        {"\n\ta\x7f\xff\r", "a\x7f\xff", "a\x7f\xff\r\n"},  // control characters dropped, 127 and up kept
        {"\r", "", "\r\n"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(run(r.in), 1);
        EXPECT_STREQ(buf, r.line);
        EXPECT_EQ(g_out, r.echo);
    }
}

// 255 characters fit a 256-byte line; more are neither stored nor echoed, but
// backspace and carriage return still work.
TEST_F(LineEdit, LengthLimit) {
    ASSERT_EQ(run(std::string(300, 'a') + "\bz!\r"), 1);
    EXPECT_EQ(std::strlen(buf), 255u);
    EXPECT_EQ(buf[254], 'z');
    EXPECT_EQ(g_out, std::string(255, 'a') + "\bz\r\n");
}

// A zero byte ends input: no line, and nothing terminates the buffer.
TEST_F(LineEdit, ZeroByteEndsInput) {
    EXPECT_EQ(run(std::string("ab\0cd\r", 6)), 0);
    EXPECT_EQ(std::string(buf, 3), "abX");
    EXPECT_EQ(g_in_pos, 3u);
    xfunc_in = nullptr;
    EXPECT_EQ(run("ab\r"), 0);
    EXPECT_EQ(buf[0], 'X');
}

// FAT time stamps; a wrong field position dates every file the monitor writes wrongly.
TEST(FatTime, Packing) {
    const struct { RTC t; uint32_t want; } rows[] = {
        {{2012, 5, 17, 0, 13, 45, 30}, 0x40B16DAFu},
        {{2012, 5, 17, 0, 13, 45, 31}, 0x40B16DAFu},  // two-second resolution
        {{2011, 1, 1, 0, 0, 0, 0}, 0x3E210000u},      // the clock's default time
        {{1980, 1, 1, 0, 0, 0, 0}, 0x00210000u},
        {{2107, 12, 31, 0, 23, 59, 58}, 0xFF9FBF7Du},
        {{2108, 1, 1, 0, 0, 0, 0}, 0x00210000u},      // year field wraps after 127
    };
    for (const auto& r : rows) EXPECT_EQ(fattime_pack(r.t), r.want) << r.t.year;
}

}  // namespace
