#include "periph/pinconnect.h"

namespace sim {

PinConnect::PinConnect(Board& board) : RegisterDevice(board, "PINCON", 0x4002C000u) {
    static const char* kSel[11] = {"PINSEL0", "PINSEL1", "PINSEL2", "PINSEL3", "PINSEL4", "PINSEL5",
                                   "PINSEL6", "PINSEL7", "PINSEL8", "PINSEL9", "PINSEL10"};
    static const char* kMode[10] = {"PINMODE0", "PINMODE1", "PINMODE2", "PINMODE3", "PINMODE4",
                                    "PINMODE5", "PINMODE6", "PINMODE7", "PINMODE8", "PINMODE9"};
    static const char* kOd[5] = {"PINMODE_OD0", "PINMODE_OD1", "PINMODE_OD2", "PINMODE_OD3", "PINMODE_OD4"};
    for (unsigned i = 0; i < 11; ++i) reg(4 * i, kSel[i], &pinsel_[i], 0);
    for (unsigned i = 0; i < 10; ++i) reg(0x40 + 4 * i, kMode[i], &pinmode_[i], 0);
    for (unsigned i = 0; i < 5; ++i) reg(0x68 + 4 * i, kOd[i], &od_[i], 0);
    reg(0x7C, "I2CPADCFG", &i2cpadcfg_, 0);
}

}  // namespace sim
