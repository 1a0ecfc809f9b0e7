// The LPC17xx UART (UART0, and the register set UART1..3 share): 16-byte
// receive and transmit FIFOs, receive trigger level and character time-out,
// THRE semantics, line status, and a character time set by the divisor latch,
// the fractional divider and the peripheral clock.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

class Uart : public RegisterDevice {
public:
    static constexpr unsigned kFifo = 16;
    Uart(Board& board, const LpcBlock& block);
    void reset() override;
    // LSR changes only at the line's events, unless reading it clears an error.
    Time stable_until(uint32_t offset) override { return offset == lpc17xx::uart::LSR && !lsr_err_ ? kNever : 0; }

    // The line side.
    std::function<void(uint8_t)> on_transmit;     // a character has left the shift register
    void receive(uint8_t byte);                   // a whole character arrived on RXD now
    void type(const std::string& bytes);          // characters arriving back to back at the line rate
    // The core has stopped (a fault): the line still sends what the shift register and
    // the transmit FIFO hold, at once, since no more time passes.
    void drain();
    bool rx_fifo_empty() const { return rx_.empty(); }
    size_t rx_fifo_level() const { return rx_.size(); }
    bool typing() const { return !typed_.empty(); }
    bool tx_idle() const { return tx_.empty() && !shifting_; }
    // The firmware takes received characters: its receive-data interrupt is enabled.
    bool listening() const { return ier_ & 1u; }
    Time char_time() const;
    uint64_t baud_hz_x1000() const;  // bit rate in millihertz, for tests

private:
    uint32_t iir() const;
    uint32_t lsr() const;
    void update_irq();
    void start_shift();   // the caller updates the interrupt line
    void shift_done();
    void char_timeout();
    void rx_activity();
    void type_next();
    unsigned divisor() const { return (dlm_ << 8) | dll_; }
    bool dlab() const { return lcr_ & 0x80u; }
    uint32_t read_rbr();
    uint32_t read_iir();
    uint32_t read_lsr();
    void write_thr(uint32_t v);
    void write_ier(uint32_t v);
    void write_fcr(uint32_t v);

    const LpcBlock& block_;
    std::deque<uint8_t> rx_, tx_;
    std::deque<uint8_t> typed_;
    bool shifting_ = false;
    uint8_t shift_byte_ = 0;
    bool thre_int_ = false;
    bool cti_ = false;
    uint32_t ier_, lcr_, dll_, dlm_, fdr_, ter_, scr_, acr_;
    bool fifo_on_;
    unsigned trigger_;
    uint32_t lsr_err_;
    Time last_rx_activity_ = 0;
    Scheduler::Id cti_event_ = 0, typing_event_ = 0;
    struct CharTimeKey {
        uint64_t clocks = 0;   // the system control block's generation
        uint32_t lcr = ~0u, fdr = 0, divisor = 0;
        bool operator==(const CharTimeKey& o) const {
            return clocks == o.clocks && lcr == o.lcr && fdr == o.fdr && divisor == o.divisor;
        }
    };
    mutable CharTimeKey char_time_key_;
    mutable Time char_time_ = kNever;
};

}  // namespace sim
