// UART0 console driver.
#include "fat/uart176x.h"
#include "LPC17xx.h"

namespace {

constexpr uint32_t F_CCLK = 100000000;  // processor clock
constexpr uint32_t F_PCLK = F_CCLK / 4;  // UART0 peripheral clock
constexpr uint32_t PCLKDIV = PCLKDIV_4;
constexpr uint32_t DIVADD = 1;  // fractional divider: rate x MULVAL / (MULVAL + DIVADD)
constexpr uint32_t MULVAL = 8;
constexpr uint32_t DLVAL0 =
    static_cast<uint32_t>(static_cast<double>(F_PCLK) / UART0_BPS / 16 / (1.0 + static_cast<double>(DIVADD) / MULVAL));
static_assert(DLVAL0 == 24, "57600 bps from 25 MHz with the 1/8 fractional divider");

constexpr uint32_t FIFO_DEPTH = 16;   // transmit FIFO bytes per THRE interrupt
constexpr uint32_t LSR_RDR = 0x01;    // receiver data ready
constexpr uint32_t IIR_NOPEND = 0x01;
constexpr uint32_t IIR_RDA = 4;       // receive data available or character time-out (IIR 0x4, 0xC)
constexpr uint32_t IIR_THRE = 2;      // transmit holding register empty

struct TxRing {
    uint16_t ri, wi, ct, act;
    uint8_t buff[UART0_TXB];
};
struct RxRing {
    uint16_t ri, wi, ct;
    uint8_t buff[UART0_RXB];
};

volatile TxRing TxBuff0;
volatile RxRing RxBuff0;

// Sets the two-bit function field of a port-0 pin in PINSEL0.
void pin_func(uint32_t pin, uint32_t func) {
    PINSEL0 = (PINSEL0 & ~(3u << (2 * pin))) | func << (2 * pin);
}

}  // namespace

void uart0_init(void) {
    NVIC_DisableIRQ(UART0_IRQn);
    PCONP |= PCUART0;
    PCLKSEL0 = (PCLKSEL0 & ~(3u << PCLK_UART0)) | PCLKDIV << PCLK_UART0;
    U0LCR = 0x83;  // divisor latch access, 8 data bits
    U0DLM = DLVAL0 >> 8;
    U0DLL = DLVAL0 & 0xFF;
    U0FDR = MULVAL << 4 | DIVADD;
    U0LCR = 0x03;  // 8N1, divisor latch closed
    U0FCR = 0x87;  // FIFOs on and reset, receive trigger at 8 characters
    U0TER = 0x80;
    TxBuff0.ri = 0; TxBuff0.wi = 0; TxBuff0.ct = 0; TxBuff0.act = 0;
    RxBuff0.ri = 0; RxBuff0.wi = 0; RxBuff0.ct = 0;
    pin_func(3, 1);  // RXD0
    pin_func(2, 1);  // TXD0
    U0IER = 0x07;    // receive data, THRE, receive line status
    NVIC_EnableIRQ(UART0_IRQn);
}

void uart0_putc(uint8_t d) {
    while (TxBuff0.ct >= UART0_TXB) __WFI();
    __disable_irq();
    if (TxBuff0.act) {
        const uint16_t i = TxBuff0.wi;
        TxBuff0.buff[i] = d;
        TxBuff0.wi = static_cast<uint16_t>((i + 1) % UART0_TXB);
        TxBuff0.ct = static_cast<uint16_t>(TxBuff0.ct + 1);
    } else {
        U0THR = d;  // idle transmitter: straight into the hardware
        TxBuff0.act = 1;
    }
    __enable_irq();
}

uint8_t uart0_getc(void) {
    while (!RxBuff0.ct) __WFI();
    const uint16_t i = RxBuff0.ri;
    const uint8_t d = RxBuff0.buff[i];
    RxBuff0.ri = static_cast<uint16_t>((i + 1) % UART0_RXB);
    __disable_irq();
    RxBuff0.ct = static_cast<uint16_t>(RxBuff0.ct - 1);
    __enable_irq();
    return d;
}

int uart0_test(void) {
    return RxBuff0.ct;
}

extern "C" void UART0_IRQHandler(void) {
    for (;;) {
        const uint32_t iir = U0IIR;
        if (iir & IIR_NOPEND) break;
        switch (iir & 7) {
        case IIR_RDA: {
            // Drain the whole FIFO; once the ring is full the newest bytes are lost.
            uint16_t i = RxBuff0.wi, cnt = RxBuff0.ct;
            while (U0LSR & LSR_RDR) {
                const uint8_t d = static_cast<uint8_t>(U0RBR);
                if (cnt < UART0_RXB) {
                    RxBuff0.buff[i] = d;
                    i = static_cast<uint16_t>((i + 1) % UART0_RXB);
                    cnt++;
                }
            }
            RxBuff0.wi = i;
            RxBuff0.ct = cnt;
            break;
        }
        case IIR_THRE: {
            uint16_t cnt = TxBuff0.ct;
            if (cnt) {
                uint16_t i = TxBuff0.ri;
                for (uint32_t n = 0; n < FIFO_DEPTH && cnt; n++, cnt--) {
                    U0THR = TxBuff0.buff[i];
                    i = static_cast<uint16_t>((i + 1) % UART0_TXB);
                }
                TxBuff0.ri = i;
                TxBuff0.ct = cnt;
            } else {
                TxBuff0.act = 0;  // idle: the next uart0_putc restarts the transmitter
            }
            break;
        }
        default: {
            // Line status: reading LSR clears the error, the byte at fault is dropped.
            uint32_t dummy = U0LSR;
            dummy = U0RBR;
            (void)dummy;
            break;
        }
        }
    }
}
