// The monitor's start after board bring-up, shared by main and the host test
// rig: loop state, the 1 ms system tick, the calendar and the console on UART0.
// Inline so that the image's main runs it without a call of its own.
#pragma once
#include <stdint.h>

#include "LPC17xx.h"
#include "fat/rtc.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"
#include "monitor.h"

constexpr uint32_t TICK_RELOAD = 99999;   // 100000 processor clocks: 1 ms at 100 MHz
constexpr uint32_t TICK_RUN = 7;          // enable, interrupt, processor clock

inline void monitor_start(void) {
    drv = 0;
    blen = BUFF_SIZE;
    ofs = 0;
    sect = 0;

    SYST_RVR = TICK_RELOAD;
    SYST_CSR = TICK_RUN;

    rtc_initialize();

    uart0_init();
    xdev_out(uart0_putc);
    xdev_in(uart0_getc);
}
