// The buffer editor of the monitor when the console input ends.
#include <gtest/gtest.h>

#include <string>

#include "fat/xprintf.h"
#include "monitor.h"

namespace {

std::string g_in, g_out;
size_t g_next = 0;
unsigned g_reads_after_end = 0;

// The scripted console; after the script, each read reports the end of input again.
uint8_t script_in() {
    if (g_next < g_in.size()) return uint8_t(g_in[g_next++]);
    // then a "." line, which ends an edit mode that did not stop at the end
    return ++g_reads_after_end == 1 ? 0 : g_reads_after_end % 2 ? '\r' : '.';
}
void capture_out(uint8_t c) { g_out.push_back(char(c)); }

// "be" without values asks byte after byte; when the line reader reports that
// the input ended, the edit mode ends as a "." would (it used to prompt again
// on an unterminated line, for ever on a closed console).
TEST(BufferEdit, EndOfInputLeavesTheEditMode) {
    g_in = "0x12\r";
    g_out.clear();
    g_next = 0;
    g_reads_after_end = 0;
    xdev_in(script_in);
    xdev_out(capture_out);
    Buff[5] = 0xAB;
    Buff[6] = 0xCD;
    char line[] = "e 5";  // "be 5" after its first letter, as the prompt loop passes it
    mon_buffer(line);
    EXPECT_EQ(Buff[5], 0x12);
    EXPECT_EQ(g_reads_after_end, 1u);
    EXPECT_EQ(g_out, "0005 AB-0x12\r\n0006 CD-");
    xdev_in(nullptr);
    xdev_out(nullptr);
}

}  // namespace
