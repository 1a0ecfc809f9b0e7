// UART1: the UART's registers and its modem control and status registers.
// The board wires no modem lines, so MSR reads every input inactive.
#pragma once
#include "periph/uart.h"

namespace sim {

class Uart1 : public Uart {
public:
    explicit Uart1(Board& board) : Uart(board, LPC_UART1) {
        reg(lpc17xx::uart::MCR, "MCR", &mcr_, 0, 0xD3u);   // DTR, RTS, loop-back, auto-RTS, auto-CTS
        reg(lpc17xx::uart::MSR, "MSR", [] { return 0u; }, {});
        reset();
    }

private:
    uint32_t mcr_;
};

}  // namespace sim
