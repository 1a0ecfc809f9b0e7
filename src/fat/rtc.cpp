// Calendar interface of the RTC.
#include "fat/rtc.h"
#include "start/rtc.h"
#include "LPC17xx.h"

int rtc_initialize(void) {
    PCONP |= PCRTC;
    CCR = CCR_CLKEN | CCR_CLKSRC;
    return 1;
}

int rtc_gettime(RTC* rtc) {
    uint32_t t, d;
    for (;;) {  // the consolidated registers may roll over between the two reads
        t = CTIME0;
        d = CTIME1;
        const uint32_t t2 = CTIME0, d2 = CTIME1;
        if (t2 == t && d2 == d) break;
    }
    if (RTC_AUX & RTC_OSCF) {
        *rtc = RTC{2011, 1, 1, 0, 0, 0, 0};
        return 0;
    }
    rtc->sec = static_cast<uint8_t>(t & 63);
    rtc->min = static_cast<uint8_t>(t >> 8 & 63);
    rtc->hour = static_cast<uint8_t>(t >> 16 & 31);
    rtc->wday = static_cast<uint8_t>(t >> 24 & 7);
    rtc->mday = static_cast<uint8_t>(d & 31);
    rtc->month = static_cast<uint8_t>(d >> 8 & 15);
    rtc->year = static_cast<uint16_t>(d >> 16 & 4095);
    return 1;
}

int rtc_settime(const RTC* rtc) {
    CCR = CCR_CTCRST | CCR_CLKSRC;  // stop, sub-second counter held at zero
    SEC = rtc->sec;
    MIN = rtc->min;
    HOUR = rtc->hour;
    DOW = rtc->wday;
    DOM = rtc->mday;
    MONTH = rtc->month;
    YEAR = rtc->year;
    RTC_AUX = RTC_OSCF;
    CCR = CCR_CLKEN | CCR_CLKSRC;
    return 1;
}
