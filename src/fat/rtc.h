// Calendar interface of the battery-backed RTC, and the FAT time-stamp packing.
#pragma once
#include <stdint.h>

struct RTC {
    uint16_t year;  // full year, 0..4095 kept by the clock
    uint8_t month;  // 1..12
    uint8_t mday;   // 1..31
    uint8_t wday;   // 0..6, stored and returned as set, never computed
    uint8_t hour;   // 0..23
    uint8_t min;    // 0..59
    uint8_t sec;    // 0..59
};

// Starts the clock with its calibration counter off. Always 1.
int rtc_initialize(void);
// Reads a consistent snapshot. 1: valid time; 0: the oscillator failed and the
// record holds the default time 2011-01-01 00:00:00 (weekday 0).
int rtc_gettime(RTC* rtc);
// Sets the clock; the first second after it is a full second. Always 1.
int rtc_settime(const RTC* rtc);

// FAT time stamp: year-1980 in 31:25, month 24:21, mday 20:16, hour 15:11,
// min 10:5, sec/2 4:0. Fields are or-ed unmasked; the year difference keeps its
// low 7 bits.
constexpr uint32_t fattime_pack(const RTC& t) {
    return static_cast<uint32_t>(t.year - 1980) << 25 | static_cast<uint32_t>(t.month) << 21 |
           static_cast<uint32_t>(t.mday) << 16 | static_cast<uint32_t>(t.hour) << 11 |
           static_cast<uint32_t>(t.min) << 5 | static_cast<uint32_t>(t.sec) / 2;
}
