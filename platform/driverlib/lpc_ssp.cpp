#include "lpc_ssp.h"
#include "system_LPC17xx.h"

namespace {

constexpr uint32_t CR0 = 0x00, CR1 = 0x04, DR = 0x08, SR = 0x0C, CPSR = 0x10;
constexpr uint32_t CR1_SSE = 1u << 1;
constexpr uint32_t CPSR_MAX = 254, SCR_MAX = 255;   // CPSR is even, 2 to 254

#define SSP_REG(port, off) LPC_REG32(uint32_t(port) + (off))

uint32_t pclk_hz(SSP_Port port) {
    // PCLKSEL field value 0, 1, 2, 3 divides the processor clock by 4, 1, 2, 8.
    constexpr uint8_t divider[4] = {4, 1, 2, 8};
    const uint32_t field = port == SSP0 ? (PCLKSEL1 >> PCLK_SSP0) & 3u : (PCLKSEL0 >> PCLK_SSP1) & 3u;
    return SystemCoreClock / divider[field];
}

// Bus clock = pclk / (CPSR * (SCR + 1)): the smallest divisor whose rate does not exceed rate.
void set_clock(SSP_Port port, uint32_t rate) {
    const uint32_t pclk = pclk_hz(port);
    uint32_t best_cpsr = CPSR_MAX, best_scr = SCR_MAX;
    uint64_t best = uint64_t(CPSR_MAX) * (SCR_MAX + 1);
    for (uint32_t cpsr = 2; cpsr <= CPSR_MAX; cpsr += 2) {
        // smallest scr + 1 with pclk <= rate * cpsr * (scr + 1)
        uint64_t k = rate ? (uint64_t(pclk) + uint64_t(rate) * cpsr - 1) / (uint64_t(rate) * cpsr) : SCR_MAX + 1;
        if (k == 0) k = 1;
        if (k > SCR_MAX + 1) continue;
        if (cpsr * k < best) {
            best = cpsr * k;
            best_cpsr = cpsr;
            best_scr = uint32_t(k - 1);
        }
    }
    SSP_REG(port, CR0) = (SSP_REG(port, CR0) & 0xFFu) | (best_scr << 8);
    SSP_REG(port, CPSR) = best_cpsr;
}

}  // namespace

void SSP_ConfigStructInit(SSP_CFG_Type* cfg) {
    cfg->Databit = SSP_DATABIT_8;
    cfg->CPHA = SSP_CPHA_FIRST;
    cfg->CPOL = SSP_CPOL_HI;
    cfg->Mode = SSP_MASTER_MODE;
    cfg->FrameFormat = SSP_FRAME_SPI;
    cfg->ClockRate = 1000000;
}

void SSP_Init(SSP_Port port, const SSP_CFG_Type* cfg) {
    PCONP |= port == SSP0 ? PCSSP0 : PCSSP1;
    SSP_REG(port, CR0) = (cfg->Databit & 0xFu) | cfg->FrameFormat | cfg->CPOL | cfg->CPHA;
    SSP_REG(port, CR1) = cfg->Mode & SSP_SLAVE_MODE;
    set_clock(port, cfg->ClockRate);
}

void SSP_Cmd(SSP_Port port, FunctionalState state) {
    if (state == ENABLE)
        SSP_REG(port, CR1) |= CR1_SSE;
    else
        SSP_REG(port, CR1) &= ~CR1_SSE;
}

void SSP_SendData(SSP_Port port, uint16_t data) { SSP_REG(port, DR) = data; }

uint16_t SSP_ReceiveData(SSP_Port port) { return uint16_t(SSP_REG(port, DR)); }

FlagStatus SSP_GetStatus(SSP_Port port, uint32_t flag) { return (SSP_REG(port, SR) & flag) ? SET : RESET; }
