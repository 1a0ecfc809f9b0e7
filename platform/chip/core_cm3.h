// Cortex-M3 core: interrupt numbers of the LPC17xx, NVIC and SysTick registers,
// and the core calls the firmware uses.
#pragma once
#include <stdint.h>
#include "reg_access.h"

enum IRQn_Type : int32_t {
    NonMaskableInt_IRQn = -14, HardFault_IRQn = -13, MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11, UsageFault_IRQn = -10, SVCall_IRQn = -5, DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2, SysTick_IRQn = -1,
    WDT_IRQn = 0, TIMER0_IRQn = 1, TIMER1_IRQn = 2, TIMER2_IRQn = 3, TIMER3_IRQn = 4,
    UART0_IRQn = 5, UART1_IRQn = 6, UART2_IRQn = 7, UART3_IRQn = 8, PWM1_IRQn = 9,
    I2C0_IRQn = 10, I2C1_IRQn = 11, I2C2_IRQn = 12, SPI_IRQn = 13, SSP0_IRQn = 14,
    SSP1_IRQn = 15, PLL0_IRQn = 16, RTC_IRQn = 17, EINT0_IRQn = 18, EINT1_IRQn = 19,
    EINT2_IRQn = 20, EINT3_IRQn = 21, ADC_IRQn = 22, BOD_IRQn = 23, USB_IRQn = 24,
    CAN_IRQn = 25, DMA_IRQn = 26, I2S_IRQn = 27, ENET_IRQn = 28, RIT_IRQn = 29,
    MCPWM_IRQn = 30, QEI_IRQn = 31, PLL1_IRQn = 32, USBActivity_IRQn = 33,
    CANActivity_IRQn = 34,
};

constexpr uint32_t NVIC_PRIO_BITS = 5;
constexpr uint32_t NVIC_PERIPHERAL_IRQS = 35;

// NVIC (System Control Space)
#define NVIC_ISER(n)  LPC_REG32(0xE000E100u + 4u * (n))
#define NVIC_ICER(n)  LPC_REG32(0xE000E180u + 4u * (n))
#define NVIC_ISPR(n)  LPC_REG32(0xE000E200u + 4u * (n))
#define NVIC_ICPR(n)  LPC_REG32(0xE000E280u + 4u * (n))
#define NVIC_IABR(n)  LPC_REG32(0xE000E300u + 4u * (n))
#define NVIC_IPR8(n)  LPC_REG8(0xE000E400u + (n))
#define SCB_ICSR      LPC_REG32(0xE000ED04u)
#define SCB_VTOR      LPC_REG32(0xE000ED08u)
#define SCB_SHPR8(n)  LPC_REG8(0xE000ED18u + (n))   // system handler priority, n = exception - 4

// SysTick
#define SYST_CSR      LPC_REG32(0xE000E010u)
#define SYST_RVR      LPC_REG32(0xE000E014u)
#define SYST_CVR      LPC_REG32(0xE000E018u)
#define SYST_CALIB    LPC_REG32(0xE000E01Cu)

#ifdef LPC_HOST
static inline void __disable_irq(void) { host_set_primask(1); }
static inline void __enable_irq(void) { host_set_primask(0); }
static inline void __NOP(void) { host_nop(); }
static inline void __WFI(void) { host_wfi(); }
#else
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void __NOP(void) { __asm volatile("nop"); }
static inline void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
#endif

static inline void NVIC_EnableIRQ(IRQn_Type irq) {
    NVIC_ISER((uint32_t)irq >> 5) = 1u << ((uint32_t)irq & 31u);
}
static inline void NVIC_DisableIRQ(IRQn_Type irq) {
    NVIC_ICER((uint32_t)irq >> 5) = 1u << ((uint32_t)irq & 31u);
}
static inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
    const uint8_t value = (uint8_t)((priority << (8u - NVIC_PRIO_BITS)) & 0xFFu);
    if ((int32_t)irq < 0)
        SCB_SHPR8(((uint32_t)irq & 0xFu) - 4u) = value;
    else
        NVIC_IPR8((uint32_t)irq) = value;
}
