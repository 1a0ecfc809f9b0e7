// The calendar interface against the RTC model: consistent snapshots,
// the oscillator-fail default, setting and reading back.
#include "LPC17xx.h"
#include "board_fixture.h"
#include "fat/rtc.h"
#include "periph/rtc.h"
#include "start/rtc.h"

namespace {

class Clock : public BoardTest {
protected:
    sim::Rtc& model() { return sim::rtc(board()); }
};

// A snapshot torn across a roll-over would stamp files with a date a month off.
TEST_F(Clock, SnapshotAcrossRollOverIsWholeOldOrWholeNew) {
    int olds = 0, news = 0;
    for (unsigned k = 0; k < 120; ++k) {
        SetUp();
        sim::RtcTime t;
        t.year = 2012; t.month = 1; t.dom = 31; t.hour = 23; t.min = 59; t.sec = 59; t.dow = 2; t.doy = 31;
        model().set_time(t);
        rtc_initialize();
        // stand k bus accesses before the second rolls over, then take the snapshot
        idle_until(model().next_second() - sim::Time(k) * 4 * board().cycle_time());
        RTC r{};
        ASSERT_EQ(rtc_gettime(&r), 1);
        const bool old_time = r.year == 2012 && r.month == 1 && r.mday == 31 && r.hour == 23 && r.min == 59 && r.sec == 59;
        const bool new_time = r.year == 2012 && r.month == 2 && r.mday == 1 && r.hour == 0 && r.min == 0 && r.sec == 0;
        ASSERT_TRUE(old_time || new_time) << "k=" << k << ": " << r.year << "-" << int(r.month) << "-" << int(r.mday)
                                          << " " << int(r.hour) << ":" << int(r.min) << ":" << int(r.sec);
        (old_time ? olds : news)++;
        TearDown();
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

// After a clock failure the firmware must report it and give the default, until set.
TEST_F(Clock, OscillatorFailGivesTheDefaultUntilSet) {
    ASSERT_TRUE(model().oscillator_failed());  // a fresh battery
    rtc_initialize();
    RTC r{};
    r.year = 1234;
    EXPECT_EQ(rtc_gettime(&r), 0);
    EXPECT_EQ(r.year, 2011);
    EXPECT_EQ(r.month, 1);
    EXPECT_EQ(r.mday, 1);
    EXPECT_EQ(r.wday, 0);
    EXPECT_EQ(r.hour + r.min + r.sec, 0);
    EXPECT_EQ(rtc_gettime(&r), 0) << "the flag stays set";

    const RTC set{2012, 5, 17, 0, 13, 45, 30};
    EXPECT_EQ(rtc_settime(&set), 1);
    EXPECT_EQ(rtc_gettime(&r), 1);
    EXPECT_EQ(r.year, 2012);
    EXPECT_EQ(r.month, 5);
    EXPECT_EQ(r.mday, 17);
    EXPECT_EQ(r.wday, 0) << "the weekday is stored, never computed";
    EXPECT_EQ(r.hour, 13);
    EXPECT_EQ(r.min, 45);
    EXPECT_EQ(r.sec, 30);
}

// The board driver's start clears the flag, so a normal start reads the counters.
TEST_F(Clock, BoardStartClearsTheFailFlag) {
    RTCInit();
    RTCStart();
    EXPECT_FALSE(model().oscillator_failed());
    rtc_initialize();
    RTC r{};
    EXPECT_EQ(rtc_gettime(&r), 1);
}

// The first second after setting must be a whole second: the sub-second counter restarts.
TEST_F(Clock, FirstSecondAfterSettingIsWhole) {
    rtc_initialize();
    idle_for(700 * sim::kMs);
    const RTC set{2020, 2, 29, 6, 23, 59, 59};
    rtc_settime(&set);
    const sim::Time after = board().now();
    EXPECT_NEAR(double(model().next_second() - after) / double(sim::kMs), 1000.0, 0.01);
    idle_for(1001 * sim::kMs);
    RTC r{};
    rtc_gettime(&r);
    EXPECT_EQ(r.month, 3) << "2020 is a leap year: Feb 29 23:59:59 rolls to Mar 1";
    EXPECT_EQ(r.mday, 1);
}

// A year of 4096 keeps only its 12 significant bits.
TEST_F(Clock, CountersKeepTheirSignificantBits) {
    rtc_initialize();
    const RTC set{4096, 1, 1, 0, 0, 0, 0};
    rtc_settime(&set);
    RTC r{};
    rtc_gettime(&r);
    EXPECT_EQ(r.year, 0);
}

}  // namespace
