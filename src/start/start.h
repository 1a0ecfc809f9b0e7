// Board header of the LPC1768-Mini-DK: pin macros and board bring-up.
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

// RTC seconds interrupts counted by RTC_IRQHandler.
extern volatile uint32_t zlrtc;

// Board bring-up; called once, first thing in main.
void init_all(void);

extern "C" void RTC_IRQHandler(void);
