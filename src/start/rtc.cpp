// Board clock driver.
#include "start/rtc.h"
#include "LPC17xx.h"

void RTCInit(void) {
    PCONP |= PCRTC;
    if (RTC_AUX & RTC_OSCF) RTC_AUX = RTC_OSCF;
    AMR = 0;
    CIIR = 0;
    CCR = 0;
}

void RTCStart(void) {
    CCR |= CCR_CLKEN;
    ILR = ILR_RTCCIF;
}
