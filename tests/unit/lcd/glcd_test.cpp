// The display driver over the SSP0 model and the controller model.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "glcd.h"
#include "lcd_text.h"
#include "unit/lcd/panel.h"

namespace {

struct Write {
    uint16_t reg, value;
    uint64_t nops;   // NOP passes counted when it arrived
};

class Glcd : public ::testing::Test {
protected:
    explicit Glcd(uint16_t code = sim::Lcd::kDeviceCode) : p(code) {
        p.lcd->on_register_write = [this](uint16_t r, uint16_t v) { writes.push_back({r, v, p.board.counters().nops}); };
    }
    PanelBoard p;
    std::vector<Write> writes;
};

class GlcdOtherController : public Glcd {
protected:
    GlcdOtherController() : Glcd(0x1234) {}
};

constexpr uint64_t PASSES_PER_MS = 1141;

// The power-up sequence in order, with its three 50 ms waits and the final
// 100 ms wait; a missing write or wait leaves the panel dark or garbled.
TEST_F(Glcd, InitializationWritesSequenceWithWaits) {
    const uint64_t start = p.board.counters().nops;
    LCD_Initializtion();
    const uint64_t end = p.board.counters().nops;
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {
        {0x00, 0x0000}, {0x01, 0x0100}, {0x02, 0x0700}, {0x03, 0x1038}, {0x04, 0x0000}, {0x08, 0x0202},
        {0x09, 0x0000}, {0x0A, 0x0000}, {0x0C, 0x0001}, {0x0D, 0x0000}, {0x0F, 0x0000}, {0x07, 0x0101},
        {0x10, 0x10C0}, {0x11, 0x0007}, {0x12, 0x0110}, {0x13, 0x0B00}, {0x29, 0x0000}, {0x2B, 0x4010},
        {0x50, 0x0000}, {0x51, 0x00EF}, {0x52, 0x0000}, {0x53, 0x013F}, {0x60, 0x2700}, {0x61, 0x0001},
        {0x6A, 0x0000}, {0x80, 0x0000}, {0x81, 0x0000}, {0x82, 0x0000}, {0x83, 0x0000}, {0x84, 0x0000},
        {0x85, 0x0000}, {0x90, 0x0010}, {0x92, 0x0000}, {0x93, 0x0001}, {0x95, 0x0110}, {0x97, 0x0000},
        {0x98, 0x0000}, {0x07, 0x0133},
    };
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].reg, expected[i].first) << "write " << i + 1;
        EXPECT_EQ(writes[i].value, expected[i].second) << "write " << i + 1;
        // waits only after steps 11, 12 and 22
        const uint64_t before = i ? writes[i - 1].nops : start;
        const uint64_t wait = (i == 11 || i == 12 || i == 22) ? 50 * PASSES_PER_MS : 0;
        EXPECT_EQ(writes[i].nops - before, wait) << "before write " << i + 1;
    }
    EXPECT_EQ(end - writes.back().nops, 100 * PASSES_PER_MS);
    EXPECT_TRUE(p.lcd->display_on());
}

// Another controller gets no register write, only the final wait.
TEST_F(GlcdOtherController, InitializationOnlyWaits) {
    const uint64_t start = p.board.counters().nops;
    LCD_Initializtion();
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(p.board.counters().nops - start, 100 * PASSES_PER_MS);
}

// Only the low byte of a register number goes out; the cursor is set
// horizontal address first, each as a whole index-and-data pair.
TEST_F(Glcd, RegisterNumberLowByteAndCursorOrder) {
    LCD_Initializtion();
    writes.clear();
    LCD_WriteReg(0x0103, 0x1030);
    LCD_SetCursor(10, 20);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].reg, 0x03);
    EXPECT_EQ(p.lcd->reg(0x03), 0x1030);
    EXPECT_EQ(writes[1].reg, 0x20);
    EXPECT_EQ(writes[1].value, 239 - 20);
    EXPECT_EQ(writes[2].reg, 0x21);
    EXPECT_EQ(writes[2].value, 10);
}

// The SSP0 clock is the fastest the dividers make from 25 MHz without passing 25 MHz.
TEST_F(Glcd, PortRunsAtHalfThePeripheralClock) {
    LCD_Initializtion();
    EXPECT_EQ(p.lcd->reg(0x00), 0x9320);
    EXPECT_EQ(SSP0CPSR, 2u);
    EXPECT_EQ(SSP0CR0 & 0xFF00u, 0u);   // SCR 0
    EXPECT_EQ(SSP0CR0 & 0xFFu, 0xC7u); // 8-bit SPI frames, clock idle high, second edge
}

// A cleared panel is one colour everywhere, written once per pixel.
TEST_F(Glcd, ClearFillsEveryPixelOnce) {
    LCD_Initializtion();
    const uint64_t before = p.lcd->gram_writes;
    LCD_Clear(Red);
    EXPECT_EQ(p.lcd->gram_writes - before, 76800u);
    for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x) ASSERT_EQ(p.lcd->pixel(x, y), Red) << x << "," << y;
}

// Points land where they are asked for, in the panel's colours, and come back
// through LCD_GetPoint; points past the drawing area are dropped.
TEST_F(Glcd, PointsLandInViewAndReadBack) {
    LCD_Initializtion();
    LCD_Clear(Black);
    const struct { uint16_t x, y, colour; } points[] = {
        {0, 0, Red}, {319, 0, Green}, {0, 239, Blue}, {319, 239, Yellow}, {160, 120, Magenta},
    };
    for (auto& pt : points) LCD_SetPoint(pt.x, pt.y, pt.colour);
    for (auto& pt : points) {
        EXPECT_EQ(p.lcd->pixel(pt.x, pt.y), pt.colour) << pt.x << "," << pt.y;
        EXPECT_EQ(LCD_GetPoint(pt.x, pt.y), pt.colour) << pt.x << "," << pt.y;
    }
    const uint64_t before = p.lcd->gram_writes;
    LCD_SetPoint(320, 0, White);
    LCD_SetPoint(0, 240, White);
    LCD_SetPoint(0xFFFF, 5, White);
    EXPECT_EQ(p.lcd->gram_writes, before);
}

TEST(Bgr2Rgb, SwapsRedAndBlue) {
    EXPECT_EQ(LCD_BGR2RGB(0xF800), 0x001F);
    EXPECT_EQ(LCD_BGR2RGB(0x07E0), 0x07E0);
    EXPECT_EQ(LCD_BGR2RGB(0x001F), 0xF800);
    EXPECT_EQ(LCD_BGR2RGB(0x1234), 0xA222);
}

}  // namespace
