// Start-up: the vector table at address 0, the reset path and the default handlers.
// A module that serves an interrupt defines the handler of that name with C linkage
// (include this header); it replaces the weak default in the table.
#pragma once
#include <stdint.h>

#include "lpc17xx_map.h"

using IsrVector = void (*)(void);

constexpr uint32_t VECTOR_CORE_SLOTS = CORE_EXCEPTIONS;
constexpr uint32_t VECTOR_SLOTS = VECTOR_CORE_SLOTS + NVIC_PERIPHERAL_IRQS;   // interrupt n sits in slot 16 + n

extern "C" {
extern const IsrVector g_pfnVectors[VECTOR_SLOTS];

// RAM set-up, SystemInit, then main.
[[noreturn]] void ResetISR(void);

// Defaults: each stops in an endless loop of its own.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
// Every peripheral interrupt without a handler of its own.
void IntDefaultHandler(void);

// Default to IntDefaultHandler until their modules define them.
void TIMER3_IRQHandler(void);
void UART0_IRQHandler(void);
void RTC_IRQHandler(void);
void EINT0_IRQHandler(void);
}
