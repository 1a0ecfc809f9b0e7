#include "system_init.h"
#include "LPC17xx.h"

uint32_t SystemCoreClock = 100000000u;

namespace {

constexpr uint32_t SCS_OSCEN = 1u << 5;      // main oscillator on, range 1 to 20 MHz
constexpr uint32_t SCS_OSCSTAT = 1u << 6;    // main oscillator ready
constexpr uint32_t CLKSRC_MAIN_OSC = 1u;
constexpr uint32_t CCLK_DIV = 4u;            // processor clock = PLL0 output / 4

// PLL0: Fcco = 2 * M * XTAL / N = 400 MHz.
constexpr uint32_t PLL0_M = 100u, PLL0_N = 6u;
constexpr uint32_t PLL0_CFG = ((PLL0_N - 1u) << 16) | (PLL0_M - 1u);
static_assert(PLL0_CFG == 0x00050063u);
static_assert(2u * PLL0_M * (XTAL / 1000u) / PLL0_N / CCLK_DIV == 100000u, "processor clock 100 MHz");

// PLL1: USB clock = M * XTAL = 48 MHz, with the post divider P = 2 (field value 1).
constexpr uint32_t PLL1_M = 4u, PLL1_P_FIELD = 1u;
constexpr uint32_t PLL1_CFG = (PLL1_P_FIELD << 5) | (PLL1_M - 1u);
static_assert(PLL1_CFG == 0x23u);

constexpr uint32_t PLLCON_ENABLE = 1u, PLLCON_CONNECT = 2u;
constexpr uint32_t PLL0STAT_ENABLED = 1u << 24, PLL0STAT_CONNECTED = 1u << 25, PLL0STAT_LOCK = 1u << 26;
constexpr uint32_t PLL1STAT_ENABLED = 1u << 8, PLL1STAT_CONNECTED = 1u << 9, PLL1STAT_LOCK = 1u << 10;

constexpr uint32_t POWERED = PCTIM0 | PCTIM1 | PCUART0 | PCUART1 | PCPWM1 | PCI2C0 | PCSPI | PCRTC |
                             PCSSP1 | PCGPIO | PCI2C1 | PCSSP0 | PCI2C2;
static_assert(POWERED == 0x042887DEu);

constexpr uint32_t FLASHTIM_SHIFT = 12, FLASHTIM_MASK = 0xFu << FLASHTIM_SHIFT;
constexpr uint32_t FLASHTIM_5CLK = 4u;       // flash access of 5 processor clocks, up to 100 MHz

// A PLL takes a new PLLxCON or PLLxCFG value only after this sequence.
void pll0_feed() {
    PLL0FEED = 0xAAu;
    PLL0FEED = 0x55u;
}
void pll1_feed() {
    PLL1FEED = 0xAAu;
    PLL1FEED = 0x55u;
}

}  // namespace

void SystemInit(void) {
    SCS = SCS_OSCEN;
    while (!(SCS & SCS_OSCSTAT)) {
    }

    CCLKCFG = CCLK_DIV - 1u;
    PCLKSEL0 = 0u;                           // every peripheral at processor clock / 4
    PCLKSEL1 = 0u;
    CLKSRCSEL = CLKSRC_MAIN_OSC;

    PLL0CFG = PLL0_CFG;
    pll0_feed();
    PLL0CON = PLLCON_ENABLE;
    pll0_feed();
    while (!(PLL0STAT & PLL0STAT_LOCK)) {
    }
    PLL0CON = PLLCON_ENABLE | PLLCON_CONNECT;
    pll0_feed();
    while ((PLL0STAT & (PLL0STAT_ENABLED | PLL0STAT_CONNECTED)) != (PLL0STAT_ENABLED | PLL0STAT_CONNECTED)) {
    }

    PLL1CFG = PLL1_CFG;
    pll1_feed();
    PLL1CON = PLLCON_ENABLE;
    pll1_feed();
    while (!(PLL1STAT & PLL1STAT_LOCK)) {
    }
    PLL1CON = PLLCON_ENABLE | PLLCON_CONNECT;
    pll1_feed();
    while ((PLL1STAT & (PLL1STAT_ENABLED | PLL1STAT_CONNECTED)) != (PLL1STAT_ENABLED | PLL1STAT_CONNECTED)) {
    }

    PCONP = POWERED;                         // TIMER3 is powered by the sound engine when it plays
    CLKOUTCFG = 0u;
    FLASHCFG = (FLASHCFG & ~FLASHTIM_MASK) | (FLASHTIM_5CLK << FLASHTIM_SHIFT);
}
