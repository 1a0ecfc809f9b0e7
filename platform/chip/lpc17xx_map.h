// The LPC17xx chip map from the user manual: memory regions, peripheral base
// addresses, interrupt numbers, PCONP power bits, PCLKSEL clock fields and
// register offsets. Constants only, no macros: the firmware's register names
// (LPC17xx.h, core_cm3.h) are built on it, and the simulator's models are
// constructed from it, so each fact of the chip is written here once.
#pragma once
#include <stdint.h>

// ---- Memory map -----------------------------------------------------------
constexpr uint32_t LPC_FLASH_BASE = 0x00000000u, LPC_FLASH_SIZE = 512u * 1024u;
constexpr uint32_t LPC_RAM_BASE = 0x10000000u, LPC_RAM_SIZE = 32u * 1024u;
constexpr uint32_t LPC_AHBRAM_BASE = 0x2007C000u, LPC_AHBRAM_SIZE = 32u * 1024u;

// ---- Peripheral base addresses --------------------------------------------
constexpr uint32_t LPC_APB_BLOCK_SIZE = 0x4000u;   // each APB peripheral owns 16 KiB
constexpr uint32_t LPC_WDT_BASE = 0x40000000u, LPC_TIM0_BASE = 0x40004000u, LPC_TIM1_BASE = 0x40008000u,
                   LPC_UART0_BASE = 0x4000C000u, LPC_UART1_BASE = 0x40010000u, LPC_PWM1_BASE = 0x40018000u,
                   LPC_I2C0_BASE = 0x4001C000u, LPC_SPI_BASE = 0x40020000u, LPC_RTC_BASE = 0x40024000u,
                   LPC_GPIOINT_BLOCK = 0x40028000u, LPC_PINCON_BASE = 0x4002C000u, LPC_SSP1_BASE = 0x40030000u,
                   LPC_ADC_BASE = 0x40034000u, LPC_CAN_BASE = 0x40038000u, LPC_I2C1_BASE = 0x4005C000u,
                   LPC_SSP0_BASE = 0x40088000u, LPC_DAC_BASE = 0x4008C000u, LPC_TIM2_BASE = 0x40090000u,
                   LPC_TIM3_BASE = 0x40094000u, LPC_UART2_BASE = 0x40098000u, LPC_UART3_BASE = 0x4009C000u,
                   LPC_I2C2_BASE = 0x400A0000u, LPC_I2S_BASE = 0x400A8000u, LPC_RIT_BASE = 0x400B0000u,
                   LPC_MCPWM_BASE = 0x400B8000u, LPC_QEI_BASE = 0x400BC000u, LPC_SC_BASE = 0x400FC000u;
constexpr uint32_t LPC_GPIOINT_BASE = LPC_GPIOINT_BLOCK + 0x80u;   // the GPIO interrupt registers
constexpr uint32_t LPC_PINCON_SIZE = 0x1000u, LPC_GPIOINT_SIZE = 0x1000u;
constexpr uint32_t LPC_GPIO_BASE = 0x2009C000u, LPC_GPIO_SIZE = 0x4000u;   // fast GPIO on the AHB
constexpr uint32_t LPC_GPIO_PORTS = 5, LPC_GPIO_PORT_STRIDE = 0x20u;
constexpr uint32_t LPC_SCS_BASE = 0xE000E000u, LPC_SCS_SIZE = 0x1000u;     // NVIC, SysTick, SCB

// ---- Interrupt numbers ----------------------------------------------------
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
constexpr int32_t NO_IRQ = -100;                 // a block without an interrupt line of its own
constexpr uint32_t NVIC_PERIPHERAL_IRQS = 35;    // lines 0..34
constexpr uint32_t NVIC_PRIO_BITS = 5;
constexpr uint32_t CORE_EXCEPTIONS = 16;         // exception number of peripheral interrupt 0

// ---- PCONP power bits -----------------------------------------------------
constexpr uint32_t PCTIM0 = 1u << 1, PCTIM1 = 1u << 2, PCUART0 = 1u << 3, PCUART1 = 1u << 4,
                   PCPWM1 = 1u << 6, PCI2C0 = 1u << 7, PCSPI = 1u << 8, PCRTC = 1u << 9,
                   PCSSP1 = 1u << 10, PCADC = 1u << 12, PCCAN1 = 1u << 13, PCCAN2 = 1u << 14,
                   PCGPIO = 1u << 15, PCRIT = 1u << 16, PCMCPWM = 1u << 17, PCQEI = 1u << 18,
                   PCI2C1 = 1u << 19, PCSSP0 = 1u << 21, PCTIM2 = 1u << 22, PCTIM3 = 1u << 23,
                   PCUART2 = 1u << 24, PCUART3 = 1u << 25, PCI2C2 = 1u << 26, PCI2S = 1u << 27,
                   PCGPDMA = 1u << 29, PCENET = 1u << 30, PCUSB = 1u << 31;
constexpr uint32_t PC_ALWAYS = 0;   // a block that PCONP does not gate

// ---- PCLKSEL clock fields (two bits each) -----------------------------------
// Low bit of each peripheral's field in PCLKSEL0 ...
constexpr uint32_t PCLK_WDT = 0, PCLK_TIMER0 = 2, PCLK_TIMER1 = 4, PCLK_UART0 = 6, PCLK_UART1 = 8,
                   PCLK_PWM1 = 12, PCLK_I2C0 = 14, PCLK_SPI = 16, PCLK_SSP1 = 20, PCLK_DAC = 22,
                   PCLK_ADC = 24, PCLK_CAN1 = 26, PCLK_CAN2 = 28;
// ... and in PCLKSEL1.
constexpr uint32_t PCLK_QEI = 0, PCLK_GPIOINT = 2, PCLK_PCB = 4, PCLK_I2C1 = 6, PCLK_SSP0 = 10,
                   PCLK_TIMER2 = 12, PCLK_TIMER3 = 14, PCLK_UART2 = 16, PCLK_UART3 = 18, PCLK_I2C2 = 20,
                   PCLK_I2S = 22, PCLK_RIT = 26, PCLK_SYSCON = 28, PCLK_MC = 30;
// Field values: the processor clock divided by 4, 1, 2 or 8.
constexpr uint32_t PCLKDIV_4 = 0, PCLKDIV_1 = 1, PCLKDIV_2 = 2, PCLKDIV_8 = 3;

// Which PCLKSEL register holds a field, and where.
struct LpcClockField {
    uint8_t reg;     // 0: PCLKSEL0, 1: PCLKSEL1
    uint8_t shift;   // low bit of the two-bit field
};

// One peripheral block as the manual lists it: the facts a model is built from.
struct LpcBlock {
    const char* name;
    uint32_t base;
    int32_t irq;           // NO_IRQ when it has none of its own
    uint32_t pconp;        // PC_ALWAYS when not gated
    LpcClockField pclk;
};

constexpr LpcBlock LPC_WDT{"WDT", LPC_WDT_BASE, WDT_IRQn, PC_ALWAYS, {0, PCLK_WDT}};
constexpr LpcBlock LPC_TIMER0{"TIMER0", LPC_TIM0_BASE, TIMER0_IRQn, PCTIM0, {0, PCLK_TIMER0}};
constexpr LpcBlock LPC_TIMER1{"TIMER1", LPC_TIM1_BASE, TIMER1_IRQn, PCTIM1, {0, PCLK_TIMER1}};
constexpr LpcBlock LPC_UART0{"UART0", LPC_UART0_BASE, UART0_IRQn, PCUART0, {0, PCLK_UART0}};
constexpr LpcBlock LPC_UART1{"UART1", LPC_UART1_BASE, UART1_IRQn, PCUART1, {0, PCLK_UART1}};
constexpr LpcBlock LPC_PWM1{"PWM1", LPC_PWM1_BASE, PWM1_IRQn, PCPWM1, {0, PCLK_PWM1}};
constexpr LpcBlock LPC_I2C0{"I2C0", LPC_I2C0_BASE, I2C0_IRQn, PCI2C0, {0, PCLK_I2C0}};
constexpr LpcBlock LPC_SPI{"SPI", LPC_SPI_BASE, SPI_IRQn, PCSPI, {0, PCLK_SPI}};
constexpr LpcBlock LPC_RTC{"RTC", LPC_RTC_BASE, RTC_IRQn, PCRTC, {0, 0}};   // clocked by its 32 kHz oscillator
constexpr LpcBlock LPC_SSP1{"SSP1", LPC_SSP1_BASE, SSP1_IRQn, PCSSP1, {0, PCLK_SSP1}};
constexpr LpcBlock LPC_ADC{"ADC", LPC_ADC_BASE, ADC_IRQn, PCADC, {0, PCLK_ADC}};
constexpr LpcBlock LPC_CAN{"CAN", LPC_CAN_BASE, CAN_IRQn, PC_ALWAYS, {0, PCLK_CAN1}};
constexpr LpcBlock LPC_I2C1{"I2C1", LPC_I2C1_BASE, I2C1_IRQn, PCI2C1, {1, PCLK_I2C1}};
constexpr LpcBlock LPC_SSP0{"SSP0", LPC_SSP0_BASE, SSP0_IRQn, PCSSP0, {1, PCLK_SSP0}};
constexpr LpcBlock LPC_DAC{"DAC", LPC_DAC_BASE, NO_IRQ, PC_ALWAYS, {0, PCLK_DAC}};
constexpr LpcBlock LPC_TIMER2{"TIMER2", LPC_TIM2_BASE, TIMER2_IRQn, PCTIM2, {1, PCLK_TIMER2}};
constexpr LpcBlock LPC_TIMER3{"TIMER3", LPC_TIM3_BASE, TIMER3_IRQn, PCTIM3, {1, PCLK_TIMER3}};
constexpr LpcBlock LPC_UART2{"UART2", LPC_UART2_BASE, UART2_IRQn, PCUART2, {1, PCLK_UART2}};
constexpr LpcBlock LPC_UART3{"UART3", LPC_UART3_BASE, UART3_IRQn, PCUART3, {1, PCLK_UART3}};
constexpr LpcBlock LPC_I2C2{"I2C2", LPC_I2C2_BASE, I2C2_IRQn, PCI2C2, {1, PCLK_I2C2}};
constexpr LpcBlock LPC_I2S{"I2S", LPC_I2S_BASE, I2S_IRQn, PCI2S, {1, PCLK_I2S}};
constexpr LpcBlock LPC_RIT{"RIT", LPC_RIT_BASE, RIT_IRQn, PCRIT, {1, PCLK_RIT}};
constexpr LpcBlock LPC_MCPWM{"MCPWM", LPC_MCPWM_BASE, MCPWM_IRQn, PCMCPWM, {1, PCLK_MC}};
constexpr LpcBlock LPC_QEI{"QEI", LPC_QEI_BASE, QEI_IRQn, PCQEI, {1, PCLK_QEI}};

// ---- Register offsets, block by block ---------------------------------------
// By the manual's names, except where a host system header takes the name for
// a macro: the manual's CR0/CR1 (SSP control, timer capture) are spelt out.
namespace lpc17xx {

namespace sc {   // system control
constexpr uint32_t FLASHCFG = 0x000, PLL0CON = 0x080, PLL0CFG = 0x084, PLL0STAT = 0x088, PLL0FEED = 0x08C,
                   PLL1CON = 0x0A0, PLL1CFG = 0x0A4, PLL1STAT = 0x0A8, PLL1FEED = 0x0AC, PCON = 0x0C0,
                   PCONP = 0x0C4, CCLKCFG = 0x104, USBCLKCFG = 0x108, CLKSRCSEL = 0x10C, EXTINT = 0x140,
                   EXTMODE = 0x148, EXTPOLAR = 0x14C, RSID = 0x180, SCS = 0x1A0, PCLKSEL0 = 0x1A8,
                   PCLKSEL1 = 0x1AC, CLKOUTCFG = 0x1C8;
}  // namespace sc

namespace pincon {   // pin connect block: PINSELn at PINSEL + 4n, likewise PINMODEn and PINMODE_ODn
constexpr uint32_t PINSEL = 0x00, PINSELS = 11, PINMODE = 0x40, PINMODES = 10, PINMODE_OD = 0x68,
                   PINMODE_ODS = 5, I2CPADCFG = 0x7C;
}  // namespace pincon

namespace gpio {   // fast GPIO, per port at LPC_GPIO_PORT_STRIDE
constexpr uint32_t FIODIR = 0x00, FIOMASK = 0x10, FIOPIN = 0x14, FIOSET = 0x18, FIOCLR = 0x1C;
}  // namespace gpio

namespace gpioint {   // from LPC_GPIOINT_BASE; port 2's registers follow port 0's at PORT2
constexpr uint32_t IOIntStatus = 0x00, IOIntStatR = 0x04, IOIntStatF = 0x08, IOIntClr = 0x0C, IOIntEnR = 0x10,
                   IOIntEnF = 0x14, PORT2 = 0x20;
}  // namespace gpioint

namespace uart {   // UART0..3 (MCR and MSR: UART1 only)
constexpr uint32_t RBR = 0x00, THR = 0x00, DLL = 0x00, DLM = 0x04, IER = 0x04, IIR = 0x08, FCR = 0x08,
                   LCR = 0x0C, MCR = 0x10, LSR = 0x14, MSR = 0x18, SCR = 0x1C, ACR = 0x20, FDR = 0x28,
                   TER = 0x30;
}  // namespace uart

namespace ssp {   // SSP0, SSP1
constexpr uint32_t CONTROL0 = 0x00, CONTROL1 = 0x04, DR = 0x08, SR = 0x0C, CPSR = 0x10, IMSC = 0x14, RIS = 0x18,
                   MIS = 0x1C, ICR = 0x20, DMACR = 0x24;
}  // namespace ssp

namespace tim {   // TIMER0..3 and the counter part of PWM1
constexpr uint32_t IR = 0x00, TCR = 0x04, TC = 0x08, PR = 0x0C, PC = 0x10, MCR = 0x14, MR0 = 0x18, MR1 = 0x1C,
                   MR2 = 0x20, MR3 = 0x24, CCR = 0x28, CAPTURE0 = 0x2C, CAPTURE1 = 0x30, EMR = 0x3C, CTCR = 0x70;
constexpr uint32_t CAPTURE_CCR = CCR;   // for LPC17xx.h, where CCR names the RTC's register
}  // namespace tim

namespace pwm {   // PWM1 beyond the timer registers
constexpr uint32_t MR4 = 0x40, MR5 = 0x44, MR6 = 0x48, PCR = 0x4C, LER = 0x50;
}  // namespace pwm

namespace rtc {
constexpr uint32_t ILR = 0x00, CCR = 0x08, CIIR = 0x0C, AMR = 0x10, CTIME0 = 0x14, CTIME1 = 0x18, CTIME2 = 0x1C,
                   SEC = 0x20, MIN = 0x24, HOUR = 0x28, DOM = 0x2C, DOW = 0x30, DOY = 0x34, MONTH = 0x38,
                   YEAR = 0x3C, CALIBRATION = 0x40, GPREG0 = 0x44, GPREGS = 5, AUXEN = 0x58, AUX = 0x5C,
                   ALSEC = 0x60, ALARMS = 8;
}  // namespace rtc

namespace scs {   // system control space: SysTick, NVIC, SCB
constexpr uint32_t SYST_CSR = 0x010, SYST_RVR = 0x014, SYST_CVR = 0x018, SYST_CALIB = 0x01C, NVIC_ISER = 0x100,
                   NVIC_ICER = 0x180, NVIC_ISPR = 0x200, NVIC_ICPR = 0x280, NVIC_IABR = 0x300, NVIC_IPR = 0x400,
                   SCB_ICSR = 0xD04, SCB_VTOR = 0xD08, SCB_SHPR = 0xD18;
}  // namespace scs

}  // namespace lpc17xx
