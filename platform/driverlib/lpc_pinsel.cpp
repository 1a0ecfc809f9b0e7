#include "lpc_pinsel.h"
#include "LPC17xx.h"

void PINSEL_ConfigPin(const PINSEL_CFG_Type* cfg) {
    // Two bits per pin, sixteen pins per register, two registers per port.
    const uint32_t n = cfg->Portnum * 2u + cfg->Pinnum / 16u;
    const uint32_t shift = (cfg->Pinnum % 16u) * 2u;
    PINSEL(n) = (PINSEL(n) & ~(3u << shift)) | (uint32_t(cfg->Funcnum & 3u) << shift);
    PINMODE(n) = (PINMODE(n) & ~(3u << shift)) | (uint32_t(cfg->Pinmode & 3u) << shift);
    const uint32_t bit = 1u << cfg->Pinnum;
    if (cfg->OpenDrain == PINSEL_PINMODE_OPENDRAIN)
        PINMODE_OD(cfg->Portnum) |= bit;
    else
        PINMODE_OD(cfg->Portnum) &= ~bit;
}
