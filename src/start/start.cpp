// Board bring-up, delays, software SPI, the seconds and push-button interrupts.
#include "start/start.h"

#include "glcd.h"
#include "lcd_numbers.h"
#include "lcd_text.h"
#include "start/rtc.h"
#include "system_init.h"

volatile uint32_t zlrtc;
uint32_t F_DELAY;

namespace {

// One pass of the counting loop costs 12 NOPs and one of the delay loop 11:
// 11/12 = 0.9167 is within 0.2 % of the 1836/2000 that F_DELAY_DIVISOR assumes.
// On the simulated board a NOP is a fixed number of cycles and nothing else in
// the loops costs time, so that ratio is the whole story there.
inline void counting_pass() {
    __NOP(); __NOP(); __NOP(); __NOP(); __NOP(); __NOP();
    __NOP(); __NOP(); __NOP(); __NOP(); __NOP(); __NOP();
}
inline void delay_pass() {
    __NOP(); __NOP(); __NOP(); __NOP(); __NOP(); __NOP();
    __NOP(); __NOP(); __NOP(); __NOP(); __NOP();
}

uint32_t delay_passes(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) delay_pass();
    return n;
}

constexpr uint32_t LED2 = 1u << 26;
constexpr uint32_t LEDS = 1u << 25 | LED2;
constexpr uint32_t LCD_CS = 1u << 16;
constexpr uint32_t PINSEL4_EINT0_ONLY = 0x00100000;   // P2.10 EINT0, the rest of P2.0..15 GPIO
constexpr uint32_t P2_9 = 1u << 9;
constexpr uint32_t CALIBRATION_SECONDS_END = 3;        // count while zlrtc is 1 or 2
// Wake-ups that may pass without an RTC second before the first one is given up on.
constexpr uint32_t FIRST_SECOND_WAKEUPS = 64;
// Counting passes after which a stalled RTC is given up on: some 30 s on the
// simulated board, over 10 s on the chip.
constexpr uint32_t COUNT_LIMIT = 1u << 26;

// Whether an RTC second can still come: the clock runs and its oscillator has not failed.
bool rtc_counting() {
    return (CCR & (CCR_CLKEN | CCR_CTCRST)) == CCR_CLKEN && !(RTC_AUX & RTC_OSCF);
}

// The start of an RTC second, sleeping between interrupts; false when none comes.
bool wait_first_second() {
    for (uint32_t wakeups = 0; zlrtc == 0; wakeups++) {
        if (wakeups == FIRST_SECOND_WAKEUPS || !rtc_counting()) return false;
        __WFI();
    }
    return true;
}

uint32_t pll0_input_hz(uint32_t clksrcsel) {
    switch (clksrcsel & 3u) {
    case 1: return 12000000;   // main oscillator
    case 2: return 32000;      // RTC oscillator
    default: return 4000000;   // internal RC oscillator
    }
}

void show(char row, uint32_t value) {
    lcd_goto(row, 1);
    lcd_int3(int(value));
}

}  // namespace

void init_all(void) {
    FIO3DIR |= LEDS;
    FIO0DIR |= LCD_CS;

    RTCInit();
    RTCStart();
    CIIR |= IMSEC;
    NVIC_EnableIRQ(RTC_IRQn);
    ILR |= ILR_RTCCIF;

    LCD_Initializtion();
    LCD_Clear(Red);
    selectfont(FONT2);
    lcd_goto(16, 14);
    GUI_Text("LPC1768-Mini-DK");
    lcd_goto(17, 14);
    GUI_Text("Development Board");

    NVIC_SetPriority(EINT1_IRQn, 1);
    NVIC_EnableIRQ(EINT0_IRQn);
    NVIC_EnableIRQ(EINT1_IRQn);
    NVIC_EnableIRQ(EINT2_IRQn);

    PINSEL4 = PINSEL4_EINT0_ONLY;
    IO2IntEnF = P2_9;
    EXTMODE = EINT0_EDGE;
    EXTPOLAR = 0;   // falling edge
    NVIC_EnableIRQ(EINT0_IRQn);

    cpuspeed();
}

void cpuspeed(void) {
    zlrtc = 0;
    led2_off;
    uint32_t count = 0;
    bool measured = wait_first_second();
    if (measured) {
        led2_on;
        while (zlrtc < CALIBRATION_SECONDS_END && count < COUNT_LIMIT) {
            count++;
            counting_pass();
        }
        led2_off;
        measured = count < COUNT_LIMIT;
    }
    F_DELAY = measured ? count / F_DELAY_DIVISOR : F_DELAY_FALLBACK;

    lcd_goto(2, 1);
    GUI_Text("F_DELAY_1ms:");
    show(3, F_DELAY);
    GUI_Text("xx");
    const uint32_t pll0stat = PLL0STAT, cclkcfg = CCLKCFG, clksrcsel = CLKSRCSEL;
    show(4, SystemCoreClock);
    show(5, pll0_input_hz(clksrcsel));
    show(6, ((pll0stat >> 16) & 0xFFu) + 1);   // PLL0 pre-divider N
    show(7, pll0stat & 0x8000u);
    show(8, (cclkcfg & 0xFFu) + 1);            // processor clock divider
}

int _delay_ms(uint32_t ms) { return int(delay_passes(ms * F_DELAY)); }

int _delay_us(uint32_t us) { return int(delay_passes(us * F_DELAY / 1000u)); }

void swspi_send(uint8_t databyte) {
    for (int i = 0; i < 8; i++) {
        mosi_l;
        if (databyte & 0x80u) mosi_h;
        databyte = uint8_t(databyte << 1);
        sck_h;
        sck_l;
    }
}

void lcd_rtc(void) {
    lcd_goto(1, 1);
    lcd_int2(int(HOUR & 0xFFu));
    GUI_Text(":");
    lcd_int2(int(MIN & 0xFFu));
    GUI_Text(":");
    lcd_int2(int(SEC & 0xFFu));
}

extern "C" void RTC_IRQHandler(void) {
    LPC_REG8(LPC_RTC_BASE) |= uint8_t(ILR_RTCCIF);   // ILR by byte: writing the flag back clears it
    zlrtc = zlrtc + 1;
}

extern "C" void EINT0_IRQHandler(void) {
    EXTINT = EINT0;
    if (FIO3PIN & LED2)
        led2_off;
    else
        led2_on;
}
