// Cortex-M3 core: NVIC and SysTick registers, and the core calls the firmware
// uses (the interrupt numbers are in the chip map).
#pragma once
#include <stdint.h>
#include "lpc17xx_map.h"
#include "reg_access.h"

// NVIC (System Control Space)
#define NVIC_ISER(n)  LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::NVIC_ISER + 4u * (n))
#define NVIC_ICER(n)  LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::NVIC_ICER + 4u * (n))
#define NVIC_ISPR(n)  LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::NVIC_ISPR + 4u * (n))
#define NVIC_ICPR(n)  LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::NVIC_ICPR + 4u * (n))
#define NVIC_IABR(n)  LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::NVIC_IABR + 4u * (n))
#define NVIC_IPR8(n)  LPC_REG8(LPC_SCS_BASE + lpc17xx::scs::NVIC_IPR + (n))
#define SCB_ICSR      LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SCB_ICSR)
#define SCB_VTOR      LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SCB_VTOR)
#define SCB_SHPR8(n)  LPC_REG8(LPC_SCS_BASE + lpc17xx::scs::SCB_SHPR + (n))   // system handler priority, n = exception - 4

// SysTick
#define SYST_CSR      LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SYST_CSR)
#define SYST_RVR      LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SYST_RVR)
#define SYST_CVR      LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SYST_CVR)
#define SYST_CALIB    LPC_REG32(LPC_SCS_BASE + lpc17xx::scs::SYST_CALIB)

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
