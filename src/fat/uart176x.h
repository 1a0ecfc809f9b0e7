// UART0 console driver: 57600 bps 8N1, interrupt-driven through two 128-byte rings.
#pragma once
#include <stdint.h>

constexpr int USE_UART0 = 1;  // only UART0 is built
constexpr int USE_UART1 = 0;
constexpr int USE_UART2 = 0;
constexpr int USE_UART3 = 0;

constexpr uint32_t UART0_BPS = 57600;
constexpr uint16_t UART0_TXB = 128;  // transmit ring size in bytes
constexpr uint16_t UART0_RXB = 128;  // receive ring size in bytes

void uart0_init(void);
// Queues one byte; waits while the transmit ring is full.
void uart0_putc(uint8_t d);
// Takes the oldest received byte; waits while the receive ring is empty.
uint8_t uart0_getc(void);
// Number of received bytes waiting.
int uart0_test(void);

extern "C" void UART0_IRQHandler(void);
