// Board bring-up and the RTC seconds interrupt.
#include "start/start.h"
#include "start/rtc.h"

volatile uint32_t zlrtc;

void init_all(void) {
    FIO3DIR |= 1u << 25 | 1u << 26;  // LED 1, LED 2
    FIO0DIR |= 1u << 16;             // display chip select
    RTCInit();
    RTCStart();
    CIIR |= IMSEC;  // one interrupt per second
    NVIC_EnableIRQ(RTC_IRQn);
    ILR |= ILR_RTCCIF;
}

extern "C" void RTC_IRQHandler(void) {
    ILR |= ILR_RTCCIF;
    zlrtc = zlrtc + 1;
}
