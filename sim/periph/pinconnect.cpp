#include "periph/pinconnect.h"

#include "lpc17xx_map.h"

namespace sim {

PinConnect::PinConnect(Board& board) : RegisterDevice(board, "PINCON", LPC_PINCON_BASE) {
    using namespace lpc17xx::pincon;
    static const char* kSel[11] = {"PINSEL0", "PINSEL1", "PINSEL2", "PINSEL3", "PINSEL4", "PINSEL5",
                                   "PINSEL6", "PINSEL7", "PINSEL8", "PINSEL9", "PINSEL10"};
    static const char* kMode[10] = {"PINMODE0", "PINMODE1", "PINMODE2", "PINMODE3", "PINMODE4",
                                    "PINMODE5", "PINMODE6", "PINMODE7", "PINMODE8", "PINMODE9"};
    static const char* kOd[5] = {"PINMODE_OD0", "PINMODE_OD1", "PINMODE_OD2", "PINMODE_OD3", "PINMODE_OD4"};
    for (unsigned i = 0; i < PINSELS; ++i) reg(PINSEL + 4 * i, kSel[i], &pinsel_[i], 0);
    for (unsigned i = 0; i < PINMODES; ++i) reg(PINMODE + 4 * i, kMode[i], &pinmode_[i], 0);
    for (unsigned i = 0; i < PINMODE_ODS; ++i) reg(PINMODE_OD + 4 * i, kOd[i], &od_[i], 0);
    reg(I2CPADCFG, "I2CPADCFG", &i2cpadcfg_, 0);
    reset();
}

}  // namespace sim
