// The memory edit mode when the console's line reader reports that input ended.
#include <gtest/gtest.h>

#include <string>

#include "LPC17xx.h"
#include "fat/xprintf.h"
#include "monitor.h"
#include "unit/lcd/panel.h"

namespace {

std::string g_out, g_in;

// Without the end test the edit mode would prompt for ever on a closed console.
TEST(EditMode, EndsWhenInputEnds) {
    PanelBoard p;
    xfunc_out = [](uint8_t c) { g_out += char(c); };
    xfunc_in = []() -> uint8_t {
        if (g_in.empty()) return 0;
        const uint8_t c = uint8_t(g_in[0]);
        g_in.erase(0, 1);
        return c;
    };
    g_in = "0x41\r";
    char line[] = "eb 0x10000000";
    mon_memory(line);
    EXPECT_EQ(g_out, "10000000 0x00-0x41\r\n10000001 0x00-");
    EXPECT_EQ(MEM8(0x10000000u), 0x41);
    xfunc_out = nullptr;
    xfunc_in = nullptr;
}

}  // namespace
