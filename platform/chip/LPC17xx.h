// LPC17xx peripheral registers by their user-manual names and addresses.
#pragma once
#include <stdint.h>
#include "reg_access.h"
#include "core_cm3.h"

// ---- System control -------------------------------------------------------
constexpr uint32_t LPC_SC_BASE = 0x400FC000u;
#define FLASHCFG   LPC_REG32(0x400FC000u)
#define PLL0CON    LPC_REG32(0x400FC080u)
#define PLL0CFG    LPC_REG32(0x400FC084u)
#define PLL0STAT   LPC_REG32(0x400FC088u)
#define PLL0FEED   LPC_REG32(0x400FC08Cu)
#define PLL1CON    LPC_REG32(0x400FC0A0u)
#define PLL1CFG    LPC_REG32(0x400FC0A4u)
#define PLL1STAT   LPC_REG32(0x400FC0A8u)
#define PLL1FEED   LPC_REG32(0x400FC0ACu)
#define PCON       LPC_REG32(0x400FC0C0u)
#define PCONP      LPC_REG32(0x400FC0C4u)
#define CCLKCFG    LPC_REG32(0x400FC104u)
#define USBCLKCFG  LPC_REG32(0x400FC108u)
#define CLKSRCSEL  LPC_REG32(0x400FC10Cu)
#define EXTINT     LPC_REG32(0x400FC140u)
#define EXTMODE    LPC_REG32(0x400FC148u)
#define EXTPOLAR   LPC_REG32(0x400FC14Cu)
#define RSID       LPC_REG32(0x400FC180u)
#define SCS        LPC_REG32(0x400FC1A0u)
#define PCLKSEL0   LPC_REG32(0x400FC1A8u)
#define PCLKSEL1   LPC_REG32(0x400FC1ACu)
#define CLKOUTCFG  LPC_REG32(0x400FC1C8u)

// PCONP bits
constexpr uint32_t PCTIM0 = 1u << 1, PCTIM1 = 1u << 2, PCUART0 = 1u << 3, PCUART1 = 1u << 4,
                   PCPWM1 = 1u << 6, PCI2C0 = 1u << 7, PCSPI = 1u << 8, PCRTC = 1u << 9,
                   PCSSP1 = 1u << 10, PCADC = 1u << 12, PCGPIO = 1u << 15, PCI2C1 = 1u << 19,
                   PCSSP0 = 1u << 21, PCTIM2 = 1u << 22, PCTIM3 = 1u << 23, PCUART2 = 1u << 24,
                   PCUART3 = 1u << 25, PCI2C2 = 1u << 26;

// PCLKSEL field positions (two bits each) and divider selections
constexpr uint32_t PCLK_UART0 = 6, PCLK_PWM1 = 12, PCLK_SSP1 = 20;       // in PCLKSEL0
constexpr uint32_t PCLK_SSP0 = 10, PCLK_TIMER3 = 14;                     // in PCLKSEL1
constexpr uint32_t PCLKDIV_4 = 0, PCLKDIV_1 = 1, PCLKDIV_2 = 2, PCLKDIV_8 = 3;

// ---- Pin connect block ----------------------------------------------------
constexpr uint32_t LPC_PINCON_BASE = 0x4002C000u;
#define PINSEL0    LPC_REG32(0x4002C000u)
#define PINSEL1    LPC_REG32(0x4002C004u)
#define PINSEL2    LPC_REG32(0x4002C008u)
#define PINSEL3    LPC_REG32(0x4002C00Cu)
#define PINSEL4    LPC_REG32(0x4002C010u)
#define PINSEL7    LPC_REG32(0x4002C01Cu)
#define PINSEL9    LPC_REG32(0x4002C024u)
#define PINSEL10   LPC_REG32(0x4002C028u)
#define PINSEL(n)  LPC_REG32(0x4002C000u + 4u * (n))
#define PINMODE0   LPC_REG32(0x4002C040u)
#define PINMODE1   LPC_REG32(0x4002C044u)
#define PINMODE2   LPC_REG32(0x4002C048u)
#define PINMODE3   LPC_REG32(0x4002C04Cu)
#define PINMODE4   LPC_REG32(0x4002C050u)
#define PINMODE(n) LPC_REG32(0x4002C040u + 4u * (n))
#define PINMODE_OD(n) LPC_REG32(0x4002C068u + 4u * (n))

// ---- Fast GPIO ------------------------------------------------------------
constexpr uint32_t LPC_GPIO_BASE = 0x2009C000u;
#define FIODIR(p)  LPC_REG32(0x2009C000u + 0x20u * (p))
#define FIOMASK(p) LPC_REG32(0x2009C010u + 0x20u * (p))
#define FIOPIN(p)  LPC_REG32(0x2009C014u + 0x20u * (p))
#define FIOSET(p)  LPC_REG32(0x2009C018u + 0x20u * (p))
#define FIOCLR(p)  LPC_REG32(0x2009C01Cu + 0x20u * (p))
#define FIO0DIR FIODIR(0)
#define FIO0MASK FIOMASK(0)
#define FIO0PIN FIOPIN(0)
#define FIO0SET FIOSET(0)
#define FIO0CLR FIOCLR(0)
#define FIO1DIR FIODIR(1)
#define FIO1MASK FIOMASK(1)
#define FIO1PIN FIOPIN(1)
#define FIO1SET FIOSET(1)
#define FIO1CLR FIOCLR(1)
#define FIO2DIR FIODIR(2)
#define FIO2MASK FIOMASK(2)
#define FIO2PIN FIOPIN(2)
#define FIO2SET FIOSET(2)
#define FIO2CLR FIOCLR(2)
#define FIO3DIR FIODIR(3)
#define FIO3MASK FIOMASK(3)
#define FIO3PIN FIOPIN(3)
#define FIO3SET FIOSET(3)
#define FIO3CLR FIOCLR(3)
#define FIO4DIR FIODIR(4)
#define FIO4PIN FIOPIN(4)
#define FIO4SET FIOSET(4)
#define FIO4CLR FIOCLR(4)

// GPIO interrupts
constexpr uint32_t LPC_GPIOINT_BASE = 0x40028080u;
#define IOIntStatus LPC_REG32(0x40028080u)
#define IO0IntStatR LPC_REG32(0x40028084u)
#define IO0IntStatF LPC_REG32(0x40028088u)
#define IO0IntClr   LPC_REG32(0x4002808Cu)
#define IO0IntEnR   LPC_REG32(0x40028090u)
#define IO0IntEnF   LPC_REG32(0x40028094u)
#define IO2IntStatR LPC_REG32(0x400280A4u)
#define IO2IntStatF LPC_REG32(0x400280A8u)
#define IO2IntClr   LPC_REG32(0x400280ACu)
#define IO2IntEnR   LPC_REG32(0x400280B0u)
#define IO2IntEnF   LPC_REG32(0x400280B4u)

// ---- UART0 ----------------------------------------------------------------
constexpr uint32_t LPC_UART0_BASE = 0x4000C000u;
#define U0RBR  LPC_REG32(0x4000C000u)
#define U0THR  LPC_REG32(0x4000C000u)
#define U0DLL  LPC_REG32(0x4000C000u)
#define U0DLM  LPC_REG32(0x4000C004u)
#define U0IER  LPC_REG32(0x4000C004u)
#define U0IIR  LPC_REG32(0x4000C008u)
#define U0FCR  LPC_REG32(0x4000C008u)
#define U0LCR  LPC_REG32(0x4000C00Cu)
#define U0LSR  LPC_REG32(0x4000C014u)
#define U0SCR  LPC_REG32(0x4000C01Cu)
#define U0ACR  LPC_REG32(0x4000C020u)
#define U0FDR  LPC_REG32(0x4000C028u)
#define U0TER  LPC_REG32(0x4000C030u)

// ---- SSP0 / SSP1 ----------------------------------------------------------
constexpr uint32_t LPC_SSP0_BASE = 0x40088000u;
constexpr uint32_t LPC_SSP1_BASE = 0x40030000u;
#define SSP0CR0   LPC_REG32(0x40088000u)
#define SSP0CR1   LPC_REG32(0x40088004u)
#define SSP0DR    LPC_REG32(0x40088008u)
#define SSP0SR    LPC_REG32(0x4008800Cu)
#define SSP0CPSR  LPC_REG32(0x40088010u)
#define SSP0IMSC  LPC_REG32(0x40088014u)
#define SSP0RIS   LPC_REG32(0x40088018u)
#define SSP0MIS   LPC_REG32(0x4008801Cu)
#define SSP0ICR   LPC_REG32(0x40088020u)
#define SSP0DMACR LPC_REG32(0x40088024u)

// ---- Timers ---------------------------------------------------------------
constexpr uint32_t LPC_TIM0_BASE = 0x40004000u, LPC_TIM1_BASE = 0x40008000u,
                   LPC_TIM2_BASE = 0x40090000u, LPC_TIM3_BASE = 0x40094000u;
#define T3IR   LPC_REG32(0x40094000u)
#define T3TCR  LPC_REG32(0x40094004u)
#define T3TC   LPC_REG32(0x40094008u)
#define T3PR   LPC_REG32(0x4009400Cu)
#define T3PC   LPC_REG32(0x40094010u)
#define T3MCR  LPC_REG32(0x40094014u)
#define T3MR0  LPC_REG32(0x40094018u)
#define T3MR1  LPC_REG32(0x4009401Cu)
#define T3MR2  LPC_REG32(0x40094020u)
#define T3MR3  LPC_REG32(0x40094024u)
#define T3CCR  LPC_REG32(0x40094028u)
#define T3CR0  LPC_REG32(0x4009402Cu)
#define T3CR1  LPC_REG32(0x40094030u)
#define T3EMR  LPC_REG32(0x4009403Cu)
#define T3CTCR LPC_REG32(0x40094070u)

// ---- PWM1 -----------------------------------------------------------------
constexpr uint32_t LPC_PWM1_BASE = 0x40018000u;
#define PWM1IR   LPC_REG32(0x40018000u)
#define PWM1TCR  LPC_REG32(0x40018004u)
#define PWM1TC   LPC_REG32(0x40018008u)
#define PWM1PR   LPC_REG32(0x4001800Cu)
#define PWM1PC   LPC_REG32(0x40018010u)
#define PWM1MCR  LPC_REG32(0x40018014u)
#define PWM1MR0  LPC_REG32(0x40018018u)
#define PWM1MR1  LPC_REG32(0x4001801Cu)
#define PWM1MR2  LPC_REG32(0x40018020u)
#define PWM1MR3  LPC_REG32(0x40018024u)
#define PWM1CCR  LPC_REG32(0x40018028u)
#define PWM1CR0  LPC_REG32(0x4001802Cu)
#define PWM1CR1  LPC_REG32(0x40018030u)
#define PWM1MR4  LPC_REG32(0x40018040u)
#define PWM1MR5  LPC_REG32(0x40018044u)
#define PWM1MR6  LPC_REG32(0x40018048u)
#define PWM1PCR  LPC_REG32(0x4001804Cu)
#define PWM1LER  LPC_REG32(0x40018050u)
#define PWM1CTCR LPC_REG32(0x40018070u)

// ---- RTC ------------------------------------------------------------------
constexpr uint32_t LPC_RTC_BASE = 0x40024000u;
#define ILR      LPC_REG32(0x40024000u)
#define CCR      LPC_REG32(0x40024008u)
#define CIIR     LPC_REG32(0x4002400Cu)
#define AMR      LPC_REG32(0x40024010u)
#define CTIME0   LPC_REG32(0x40024014u)
#define CTIME1   LPC_REG32(0x40024018u)
#define CTIME2   LPC_REG32(0x4002401Cu)
#define SEC      LPC_REG32(0x40024020u)
#define MIN      LPC_REG32(0x40024024u)
#define HOUR     LPC_REG32(0x40024028u)
#define DOM      LPC_REG32(0x4002402Cu)
#define DOW      LPC_REG32(0x40024030u)
#define DOY      LPC_REG32(0x40024034u)
#define MONTH    LPC_REG32(0x40024038u)
#define YEAR     LPC_REG32(0x4002403Cu)
#define CALIBRATION LPC_REG32(0x40024040u)
#define GPREG(n) LPC_REG32(0x40024044u + 4u * (n))
#define RTC_AUXEN LPC_REG32(0x40024058u)
#define RTC_AUX  LPC_REG32(0x4002405Cu)

// ---- Memory map -----------------------------------------------------------
constexpr uint32_t LPC_FLASH_BASE = 0x00000000u, LPC_FLASH_SIZE = 512u * 1024u;
constexpr uint32_t LPC_RAM_BASE = 0x10000000u, LPC_RAM_SIZE = 32u * 1024u;
constexpr uint32_t LPC_AHBRAM_BASE = 0x2007C000u, LPC_AHBRAM_SIZE = 32u * 1024u;
