// Board header of the LPC1768-Mini-DK: pin macros, board bring-up with the
// busy-wait calibration, the calibrated delays, a software SPI byte sender,
// and the seconds interrupt, clock display and push-button of the board.
#pragma once
#include <stdint.h>
#include "LPC17xx.h"

// LEDs on P3.25 and P3.26
#define led1_on  (FIO3SET = 1u << 25)
#define led1_off (FIO3CLR = 1u << 25)
#define led2_on  (FIO3SET = 1u << 26)
#define led2_off (FIO3CLR = 1u << 26)
// Software SPI: data on P0.18, clock on P0.15
#define mosi_h (FIO0SET = 1u << 18)
#define mosi_l (FIO0CLR = 1u << 18)
#define sck_h  (FIO0SET = 1u << 15)
#define sck_l  (FIO0CLR = 1u << 15)
// One-second busy wait
#define wait _delay_ms(1000)

// EXTINT flag bits and EXTMODE mode bits
constexpr uint32_t EINT0 = 0x01, EINT1 = 0x02, EINT2 = 0x04, EINT3 = 0x08;
constexpr uint32_t EINT0_EDGE = 0x01, EINT1_EDGE = 0x02, EINT2_EDGE = 0x04, EINT3_EDGE = 0x08;

// Calibration of the delay loop against two RTC seconds.
constexpr uint32_t F_DELAY_DIVISOR = 1836;   // counting passes in 2 s -> delay passes per ms
// Used when the RTC gives no seconds: passes of the delay loop per millisecond on the
// chip at 100 MHz. GCC compiles delay_passes' loop to cmp, bne (taken), 11 NOPs, adds, b.
// The Cortex-M3's instruction timings: cmp, adds and NOP 1 cycle each, a taken branch
// 1 + P with P, the pipeline refill, 1 here (both targets 16-bit, both branches direct,
// so the decode stage fetches the target early). The loop's 32 bytes lie in at most
// three 128-bit flash lines, which the flash accelerator keeps in its buffers after the
// first pass: the 5-clock flash access FLASHCFG sets never stalls a later pass.
// (The simulated board counts cycles per NOP, so it calibrates another figure.)
constexpr uint32_t CHIP_CCLK_PER_MS = 100000000u / 1000u;
constexpr uint32_t TAKEN_BRANCH_CYCLES = 1u + 1u;
constexpr uint32_t DELAY_PASS_CYCLES = 1u + TAKEN_BRANCH_CYCLES + 11u + 1u + TAKEN_BRANCH_CYCLES;  // 17
constexpr uint32_t F_DELAY_FALLBACK = CHIP_CCLK_PER_MS / DELAY_PASS_CYCLES;   // 5882

// Passes of the _delay_ms loop per millisecond; 0 until cpuspeed has run.
extern uint32_t F_DELAY;
// RTC seconds interrupts counted by RTC_IRQHandler.
extern volatile uint32_t zlrtc;

// Board bring-up; called once, first thing in main. Reports on the display only.
void init_all(void);
// Measures F_DELAY and shows it with the clock facts on the display.
void cpuspeed(void);
// Busy waits of ms * F_DELAY and (us * F_DELAY) / 1000 passes; return the passes made.
int _delay_ms(uint32_t ms);
int _delay_us(uint32_t us);
// Clocks one byte out on P0.18 (data) and P0.15 (clock), most significant bit first, SPI mode 0.
void swspi_send(uint8_t databyte);
// Draws the RTC's time of day as HH:MM:SS on text line 1, column 1.
void lcd_rtc(void);

extern "C" void RTC_IRQHandler(void);
extern "C" void EINT0_IRQHandler(void);
