// Board clock driver: brings the RTC up at reset. Bit constants of the RTC registers.
#pragma once
#include <stdint.h>

// CIIR: counter-increment interrupt enables
constexpr uint32_t IMSEC = 0x01, IMMIN = 0x02, IMHOUR = 0x04, IMDOM = 0x08,
                   IMDOW = 0x10, IMDOY = 0x20, IMMON = 0x40, IMYEAR = 0x80;
// AMR: alarm mask
constexpr uint32_t AMRSEC = 0x01, AMRMIN = 0x02, AMRHOUR = 0x04, AMRDOM = 0x08,
                   AMRDOW = 0x10, AMRDOY = 0x20, AMRMON = 0x40, AMRYEAR = 0x80;
// ILR: interrupt flags, cleared by writing 1
constexpr uint32_t ILR_RTCCIF = 0x01, ILR_RTCALF = 0x02;
// CCR: clock control. On the LPC1768 CCR_CLKSRC disables the calibration counter.
constexpr uint32_t CCR_CLKEN = 0x01, CCR_CTCRST = 0x02, CCR_CLKSRC = 0x10;
// RTC_AUX: oscillator-fail flag, set when the clock's oscillator stopped or its
// supply was first applied; cleared by writing 1.
constexpr uint32_t RTC_OSCF = 0x10;

// Powers the register interface, clears the oscillator-fail flag, stops the clock
// with no alarm or increment interrupt. The time counters keep their values.
void RTCInit(void);
// Runs the clock and clears a pending increment flag.
void RTCStart(void);
