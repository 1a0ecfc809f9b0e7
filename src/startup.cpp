#include "startup.h"
#include "LPC17xx.h"
#include "system_init.h"

#ifdef LPC_HOST
// The host runtime has set up memory already; the simulator enters ResetISR through the
// table, and the firmware's main is built as firmware_main.
int firmware_main(void);
#else
#include <errno.h>
#include <stddef.h>

int main(void);

extern "C" {
// Placed by the linker script: the section table (load, run, length per initialised block,
// then run, length per zeroed block), the constructors of globals and the stack top.
extern const uint32_t __data_section_table[], __data_section_table_end[];
extern const uint32_t __bss_section_table[], __bss_section_table_end[];
extern const IsrVector __init_array_start[], __init_array_end[];
void _vStackTop(void);

// Nothing in the firmware allocates; a library routine that tries gets no memory.
void* _sbrk(ptrdiff_t) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
}
}
#endif

namespace {

// A fault or a stray interrupt: stay here. The simulated board reports the handler and stops.
[[noreturn]] __attribute__((always_inline)) inline void stop(const char* handler) {
#ifdef LPC_HOST
    for (;;)
        host_halt(handler);
#else
    (void)handler;
    for (;;) {
    }
#endif
}

#ifndef LPC_HOST
// Both copy whole words: the linker script aligns every block and its length to 4.
void data_init(uint32_t load, uint32_t run, uint32_t length) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(load);
    uint32_t* dst = reinterpret_cast<uint32_t*>(run);
    for (uint32_t done = 0; done < length; done += 4u)
        *dst++ = *src++;
}

void bss_init(uint32_t run, uint32_t length) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(run);
    for (uint32_t done = 0; done < length; done += 4u)
        *dst++ = 0u;
}
#endif

}  // namespace

extern "C" {

void ResetISR(void) {
#ifdef LPC_HOST
    SystemInit();
    firmware_main();
    // main does not return; if it did, the board would idle here with interrupts still served.
    for (;;)
        host_wfi();
#else
    for (const uint32_t* entry = __data_section_table; entry < __data_section_table_end; entry += 3)
        data_init(entry[0], entry[1], entry[2]);
    for (const uint32_t* entry = __bss_section_table; entry < __bss_section_table_end; entry += 2)
        bss_init(entry[0], entry[1]);
    SystemInit();
    for (const IsrVector* ctor = __init_array_start; ctor < __init_array_end; ++ctor)
        (*ctor)();
    main();
    for (;;) {
    }
#endif
}

__attribute__((weak)) void NMI_Handler(void) { stop("NMI_Handler"); }
__attribute__((weak)) void HardFault_Handler(void) { stop("HardFault_Handler"); }
__attribute__((weak)) void MemManage_Handler(void) { stop("MemManage_Handler"); }
__attribute__((weak)) void BusFault_Handler(void) { stop("BusFault_Handler"); }
__attribute__((weak)) void UsageFault_Handler(void) { stop("UsageFault_Handler"); }
__attribute__((weak)) void SVC_Handler(void) { stop("SVC_Handler"); }
__attribute__((weak)) void DebugMon_Handler(void) { stop("DebugMon_Handler"); }
__attribute__((weak)) void PendSV_Handler(void) { stop("PendSV_Handler"); }
__attribute__((weak)) void SysTick_Handler(void) { stop("SysTick_Handler"); }
__attribute__((weak)) void IntDefaultHandler(void) { stop("IntDefaultHandler"); }

#define DEFAULTS_TO_INT_HANDLER __attribute__((weak, alias("IntDefaultHandler")))
void TIMER3_IRQHandler(void) DEFAULTS_TO_INT_HANDLER;
void UART0_IRQHandler(void) DEFAULTS_TO_INT_HANDLER;
void RTC_IRQHandler(void) DEFAULTS_TO_INT_HANDLER;
void EINT0_IRQHandler(void) DEFAULTS_TO_INT_HANDLER;
#undef DEFAULTS_TO_INT_HANDLER

#ifdef LPC_HOST
#define STACK_TOP reinterpret_cast<IsrVector>(static_cast<uintptr_t>(LPC_RAM_BASE + LPC_RAM_SIZE))
#define ISR_VECTOR_SECTION
#else
#define STACK_TOP _vStackTop
#define ISR_VECTOR_SECTION __attribute__((section(".isr_vector"), used))
#endif

ISR_VECTOR_SECTION const IsrVector g_pfnVectors[VECTOR_SLOTS] = {
    STACK_TOP,              // initial stack pointer
    ResetISR,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,                // 7: checksum of words 0..7, written into the flash image after linking
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    IntDefaultHandler,      // 0  WDT
    IntDefaultHandler,      // 1  TIMER0
    IntDefaultHandler,      // 2  TIMER1
    IntDefaultHandler,      // 3  TIMER2
    TIMER3_IRQHandler,      // 4  TIMER3
    UART0_IRQHandler,       // 5  UART0
    IntDefaultHandler,      // 6  UART1
    IntDefaultHandler,      // 7  UART2
    IntDefaultHandler,      // 8  UART3
    IntDefaultHandler,      // 9  PWM1
    IntDefaultHandler,      // 10 I2C0
    IntDefaultHandler,      // 11 I2C1
    IntDefaultHandler,      // 12 I2C2
    IntDefaultHandler,      // 13 SPI
    IntDefaultHandler,      // 14 SSP0
    IntDefaultHandler,      // 15 SSP1
    IntDefaultHandler,      // 16 PLL0
    RTC_IRQHandler,         // 17 RTC
    EINT0_IRQHandler,       // 18 EINT0
    IntDefaultHandler,      // 19 EINT1
    IntDefaultHandler,      // 20 EINT2
    IntDefaultHandler,      // 21 EINT3
    IntDefaultHandler,      // 22 ADC
    IntDefaultHandler,      // 23 BOD
    IntDefaultHandler,      // 24 USB
    IntDefaultHandler,      // 25 CAN
    IntDefaultHandler,      // 26 DMA
    IntDefaultHandler,      // 27 I2S
    IntDefaultHandler,      // 28 ENET
    IntDefaultHandler,      // 29 RIT
    IntDefaultHandler,      // 30 MCPWM
    IntDefaultHandler,      // 31 QEI
    IntDefaultHandler,      // 32 PLL1
    IntDefaultHandler,      // 33 USB activity
    IntDefaultHandler,      // 34 CAN activity
};

}  // extern "C"
