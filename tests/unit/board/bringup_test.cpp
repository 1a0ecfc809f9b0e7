// Board bring-up on the simulated board: the start-up screen, the delay
// calibration, the delays, the seconds count, the clock display and the button.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LPC17xx.h"
#include "glcd.h"
#include "lcd_text.h"
#include "board/lpc1768.h"
#include "periph/gpio.h"
#include "periph/rtc.h"
#include "start/rtc.h"
#include "start/start.h"
#include "unit/lcd/panel.h"

namespace {

constexpr unsigned LED1 = 25, LED2 = 26;

// init_all runs once for the suite: it costs two seconds of virtual time.
class BringUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        p = new PanelBoard;
        p->board.gpio().on_change(3, [](uint32_t before, uint32_t after) {
            const uint32_t led2 = 1u << LED2;
            if (!(before & led2) && (after & led2)) led2_rise = p->board.now();
            if ((before & led2) && !(after & led2)) led2_fall = p->board.now();
        });
        init_all();
    }
    static void TearDownTestSuite() {
        delete p;
        p = nullptr;
    }
    sim::Board& board() { return p->board; }
    const sim::Lcd& lcd() { return *p->lcd; }
    bool led(unsigned pin) { return board().gpio().level(3, pin); }
    void click() {
        p->button->press();
        board().take_interrupts();
        p->button->release();
        board().take_interrupts();
    }
    static PanelBoard* p;
    static sim::Time led2_rise, led2_fall;
};
PanelBoard* BringUp::p;
sim::Time BringUp::led2_rise, BringUp::led2_fall;

// The start-up screen as the user reads it: banner and calibration report.
TEST_F(BringUp, ShowsBannerAndCalibrationReport) {
    EXPECT_EQ(read_line(lcd(), 16, 14, 15), "LPC1768-Mini-DK");
    EXPECT_EQ(read_line(lcd(), 17, 14, 17), "Development Board");
    EXPECT_EQ(read_line(lcd(), 2, 1, 12), "F_DELAY_1ms:");
    EXPECT_EQ(read_line(lcd(), 3, 1, std::to_string(F_DELAY).size() + 2), std::to_string(F_DELAY) + "xx");
    EXPECT_EQ(read_line(lcd(), 4, 1, 9), "100000000");
    EXPECT_EQ(read_line(lcd(), 5, 1, 8), "12000000");
    EXPECT_EQ(read_line(lcd(), 6, 1, 3), "006");
    EXPECT_EQ(read_line(lcd(), 7, 1, 3), "000");
    EXPECT_EQ(read_line(lcd(), 8, 1, 3), "004");
    EXPECT_EQ(lcd().pixel(0, 0), Red);
    EXPECT_EQ(lcd().pixel(319, 239), Red);
}

// The count runs for exactly two RTC seconds with LED 2 on; 12-NOP passes of
// 16 cycles at 100 MHz give 1041666 passes, so F_DELAY is 567.
TEST_F(BringUp, CalibratesOverTwoSeconds) {
    EXPECT_NEAR(double(led2_fall - led2_rise), 2e12, 1e7);  // within a few counting passes
    EXPECT_FALSE(led(LED2));
    EXPECT_NEAR(double(F_DELAY), 567.0, 1.0);
}

TEST_F(BringUp, DelaysLastWhatTheySay) {
    const struct { bool ms; uint32_t amount; sim::Time expected; } cases[] = {
        {true, 100, 100 * sim::kMs}, {false, 5000, 5 * sim::kMs},
    };
    for (auto& c : cases) {
        const sim::Time start = board().now();
        const int passes = c.ms ? _delay_ms(c.amount) : _delay_us(c.amount);
        const double took = double(board().now() - start);
        EXPECT_EQ(uint32_t(passes), c.ms ? c.amount * F_DELAY : c.amount * F_DELAY / 1000);
        EXPECT_NEAR(took / double(c.expected), 1.0, 0.02) << (c.ms ? "ms " : "us ") << c.amount;
    }
}

// Before calibration, and for products below 1000 microsecond-passes, no pass is made.
TEST_F(BringUp, DelaysWithoutPasses) {
    const uint32_t saved = F_DELAY;
    F_DELAY = 0;
    const uint64_t nops = board().counters().nops;
    EXPECT_EQ(_delay_ms(100), 0);
    EXPECT_EQ(_delay_us(100), 0);
    F_DELAY = 999;
    EXPECT_EQ(_delay_us(1), 0);
    EXPECT_EQ(board().counters().nops, nops);
    F_DELAY = saved;
}

TEST_F(BringUp, ConfiguresPinsAndExternalInterrupt) {
    EXPECT_EQ(board().gpio().dir(3) & (1u << LED1 | 1u << LED2), 1u << LED1 | 1u << LED2);
    EXPECT_TRUE(board().gpio().dir(0) & (1u << 16));
    EXPECT_EQ(PINSEL4, 0x00100000u);
    EXPECT_EQ(IO2IntEnF, 0x200u);
    EXPECT_EQ(EXTMODE, 1u);
    EXPECT_EQ(EXTPOLAR, 0u);
    EXPECT_EQ(CIIR & IMSEC, IMSEC);
}

// Each press toggles LED 2 once, whatever LED 1 shows; two leave it as it was.
TEST_F(BringUp, ButtonTogglesLed2) {
    for (bool led1 : {false, true}) {
        if (led1) led1_on; else led1_off;
        const bool before = led(LED2);
        click();
        EXPECT_NE(led(LED2), before) << "LED 1 " << led1;
        click();
        EXPECT_EQ(led(LED2), before) << "LED 1 " << led1;
        EXPECT_EQ(led(LED1), led1);
    }
}

TEST_F(BringUp, CountsTenSecondsInTen) {
    const uint32_t z = zlrtc;
    while (zlrtc == z) __WFI();   // the start of a second
    const uint32_t z0 = zlrtc;
    const sim::Time t0 = board().now();
    while (zlrtc < z0 + 10) __WFI();
    EXPECT_EQ(zlrtc, z0 + 10);
    EXPECT_NEAR(double(board().now() - t0), 10e12, 1e6);
}

// The time of day in line 1 from column 1, eight cells over x 9 to 72 and y 0 to 11
// (line 2 below holds the calibration report).
TEST_F(BringUp, ClockDisplayDrawsTimeOfDay) {
    const struct { unsigned h, m, s; const char* text; } cases[] = {
        {9, 5, 3, "09:05:03"}, {23, 59, 59, "23:59:59"}, {0, 0, 0, "00:00:00"},
    };
    CCR = 0;   // held still while it is drawn
    for (auto& c : cases) {
        sim::RtcTime t;
        t.hour = c.h;
        t.min = c.m;
        t.sec = c.s;
        sim::rtc(board()).set_time(t);
        lcd_rtc();
        EXPECT_EQ(read_text(lcd(), 8, 0, 8), c.text);
        for (unsigned y = 0; y < 12; ++y) {
            EXPECT_EQ(lcd().pixel(8, y), Red) << y;
            EXPECT_EQ(lcd().pixel(73, y), Red) << y;
        }
    }
    CCR = CCR_CLKEN;
}

// A clock that gives no seconds ends the calibration with the fallback value.
TEST_F(BringUp, FallsBackWhenTheClockGivesNoSeconds) {
    const uint32_t saved = F_DELAY;
    CCR = 0;   // stopped
    cpuspeed();
    EXPECT_EQ(F_DELAY, F_DELAY_FALLBACK);
    EXPECT_EQ(read_line(lcd(), 3, 1, 6), "5882xx");
    CCR = CCR_CLKEN;
    sim::rtc(board()).fail_oscillator();
    F_DELAY = 0;
    cpuspeed();
    EXPECT_EQ(F_DELAY, F_DELAY_FALLBACK);
    RTC_AUX = RTC_OSCF;
    F_DELAY = saved;
}

// Software SPI: data 1 0 1 0 0 1 0 1 at eight rising clock edges, clock idling low.
TEST(SoftwareSpi, SendsMostSignificantBitFirst) {
    PanelBoard p;
    FIO0DIR |= 1u << 15 | 1u << 18;
    sck_l;
    std::string bits;
    p.board.gpio().on_change(0, [&bits](uint32_t before, uint32_t after) {
        if (!(before & (1u << 15)) && (after & (1u << 15))) bits += (after & (1u << 18)) ? '1' : '0';
    });
    swspi_send(0xA5);
    EXPECT_EQ(bits, "10100101");
    EXPECT_FALSE(p.board.gpio().level(0, 15));
}

}  // namespace
