#include "periph/uart.h"

#include <cstdio>

#include "core/nvic.h"
#include "core/pin_observer.h"
#include "periph/sysctl.h"

namespace sim {

namespace {
constexpr uint32_t LSR_RDR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
                   LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr unsigned kTriggerLevels[4] = {1, 4, 8, 14};
constexpr uint32_t IIR_NONE = 0x01, IIR_RLS = 0x06, IIR_RDA = 0x04, IIR_CTI = 0x0C, IIR_THRE = 0x02;
}  // namespace

Uart::Uart(Board& board, const LpcBlock& block) : RegisterDevice(board, block.name, block.base), block_(block) {
    using namespace lpc17xx::uart;
    // RBR/THR and IER hold the divisor latch (DLL, DLM) while LCR's DLAB bit is set.
    reg(RBR, "RBR", [this] { return read_rbr(); }, [this](uint32_t v) { write_thr(v & 0xFFu); });
    reg(IER, "IER", [this] { return dlab() ? dlm_ : ier_; }, [this](uint32_t v) { write_ier(v & 0xFFu); });
    reg(IIR, "IIR", [this] { return read_iir(); }, [this](uint32_t v) { write_fcr(v & 0xFFu); });
    reg(LCR, "LCR", &lcr_, 0, 0xFFu);
    reg(LSR, "LSR", [this] { return read_lsr(); }, {});
    // RBR pops the receive FIFO, IIR clears a THRE interrupt and LSR the error bits when read.
    peek_as(RBR, [this] { return dlab() ? dll_ : (rx_.empty() ? 0u : uint32_t(rx_.front())); });
    peek_as(IIR, [this] { return iir() | (fifo_on_ ? 0xC0u : 0u); });
    peek_as(LSR, [this] { return lsr(); });
    reg(SCR, "SCR", &scr_, 0, 0xFFu);
    reg(ACR, "ACR", &acr_, 0, 0xFFu);
    reg(FDR, "FDR", &fdr_, 0x10, 0xFFu);
    reg(TER, "TER", [this] { return ter_; }, [this](uint32_t v) {
        ter_ = v & 0x80u;
        start_shift();
        update_irq();
    });
    reset();
}

void Uart::reset() {
    RegisterDevice::reset();
    rx_.clear();
    tx_.clear();
    shifting_ = thre_int_ = cti_ = fifo_on_ = false;
    ier_ = dlm_ = lsr_err_ = 0;
    dll_ = 1;
    ter_ = 0x80;
    trigger_ = 1;
    update_irq();
}

Time Uart::char_time() const {
    // Every character asks; the clock and the long double arithmetic are worked out once per setting.
    const CharTimeKey key{board_.sysctl().generation(), lcr_ & 0xFu, fdr_, divisor()};
    if (key == char_time_key_) return char_time_;
    const uint64_t pclk = board_.sysctl().pclk_hz(block_.pclk);
    const unsigned data_bits = 5 + (lcr_ & 3u);
    const unsigned stop_bits = (lcr_ & 4u) ? 2 : 1;
    const unsigned parity = (lcr_ & 8u) ? 1 : 0;
    const unsigned bits = 1 + data_bits + parity + stop_bits;
    unsigned mul = (fdr_ >> 4) & 0xFu, add = fdr_ & 0xFu;
    if (mul == 0) mul = 1;
    if (add >= mul) add = 0;  // an invalid fractional setting leaves the divider unused
    Time t = kNever;
    if (pclk && divisor()) {
        // one bit = 16 * divisor * (1 + add/mul) peripheral clocks
        const long double bit_ps = 16.0L * divisor() * (mul + add) / mul * 1e12L / pclk;
        t = Time(bit_ps * bits + 0.5L);
    }
    char_time_key_ = key;
    char_time_ = t;
    return t;
}

uint64_t Uart::baud_hz_x1000() const {
    const uint64_t pclk = board_.sysctl().pclk_hz(block_.pclk);
    unsigned mul = (fdr_ >> 4) & 0xFu, add = fdr_ & 0xFu;
    if (mul == 0) mul = 1;
    if (add >= mul) add = 0;
    if (!divisor()) return 0;
    return uint64_t(1000.0L * pclk * mul / (16.0L * divisor() * (mul + add)) + 0.5L);
}

uint32_t Uart::iir() const {
    if ((lsr_err_ & (LSR_OE | LSR_PE | LSR_FE | LSR_BI)) && (ier_ & 4u)) return IIR_RLS;
    if ((ier_ & 1u) && rx_.size() >= (fifo_on_ ? trigger_ : 1u)) return IIR_RDA;
    if ((ier_ & 1u) && cti_) return IIR_CTI;
    if ((ier_ & 2u) && thre_int_) return IIR_THRE;
    return IIR_NONE;
}

void Uart::update_irq() { board_.nvic().set_line(block_.irq, iir() != IIR_NONE); }

void Uart::start_shift() {
    if (shifting_ || tx_.empty() || !(ter_ & 0x80u)) return;
    const Time t = char_time();
    if (t == kNever) return;
    const uint8_t byte = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    shift_byte_ = byte;
    if (tx_.empty()) thre_int_ = true;  // the holding register went empty
    if (PinObserver* o = board_.pin_observer) o->uart_char(block_.base, true, byte, lcr_, board_.now(), t);
    board_.scheduler().at(board_.now() + t, [](void* self) { static_cast<Uart*>(self)->shift_done(); }, this);
}

void Uart::shift_done() {
    if (!shifting_) return;  // already sent by drain()
    shifting_ = false;
    if (on_transmit) on_transmit(shift_byte_);
    start_shift();
    update_irq();
}

void Uart::drain() {
    if (!on_transmit || !(ter_ & 0x80u) || char_time() == kNever) return;
    if (shifting_) on_transmit(shift_byte_);
    shifting_ = false;
    for (; !tx_.empty(); tx_.pop_front()) on_transmit(tx_.front());
}

void Uart::rx_activity() {
    last_rx_activity_ = board_.now();
    cti_ = false;
    board_.scheduler().cancel(cti_event_);
    cti_event_ = 0;
    if (rx_.empty()) return;
    const Time t = char_time();
    if (t == kNever) return;
    // character time-out: data waits and nothing moved for about four character times
    cti_event_ = board_.scheduler().at(board_.now() + 4 * t, [](void* self) { static_cast<Uart*>(self)->char_timeout(); }, this);
}

void Uart::char_timeout() {
    cti_event_ = 0;
    if (!rx_.empty()) cti_ = true;
    update_irq();
}

void Uart::receive(uint8_t byte) {
    if (PinObserver* o = board_.pin_observer) {
        const Time t = char_time();
        if (t != kNever && t <= board_.now()) o->uart_char(block_.base, false, byte, lcr_, board_.now() - t, t);
    }
    if (rx_.size() >= (fifo_on_ ? kFifo : 1u)) {
        lsr_err_ |= LSR_OE;
    } else {
        rx_.push_back(byte);
    }
    rx_activity();
    update_irq();
}

void Uart::type(const std::string& bytes) {
    const bool idle = typed_.empty();
    for (char c : bytes) typed_.push_back(uint8_t(c));
    if (idle) type_next();
}

void Uart::type_next() {
    if (typed_.empty()) return;
    Time t = char_time();
    if (t == kNever) t = 200 * kUs;
    typing_event_ = board_.scheduler().at(board_.now() + t, [this] {
        receive(typed_.front());
        typed_.pop_front();
        type_next();
    });
}

uint32_t Uart::read_rbr() {
    if (dlab()) return dll_;
    uint8_t v = 0;
    if (!rx_.empty()) {
        v = rx_.front();
        rx_.pop_front();
    }
    rx_activity();
    update_irq();
    return v;
}

uint32_t Uart::read_iir() {
    const uint32_t id = iir();
    if (id == IIR_THRE) {  // reading IIR with THRE as the source clears it
        thre_int_ = false;
        update_irq();
    }
    return id | (fifo_on_ ? 0xC0u : 0u);
}

uint32_t Uart::lsr() const {
    uint32_t v = lsr_err_ | (rx_.empty() ? 0 : LSR_RDR);
    if (tx_.empty()) v |= LSR_THRE;
    if (tx_.empty() && !shifting_) v |= LSR_TEMT;
    return v;
}

uint32_t Uart::read_lsr() {
    const uint32_t v = lsr();
    lsr_err_ = 0;
    update_irq();
    return v;
}

void Uart::write_thr(uint32_t v) {
    if (dlab()) {
        dll_ = v;
        return;
    }
    if (tx_.size() < (fifo_on_ ? kFifo : 1u)) tx_.push_back(uint8_t(v));
    thre_int_ = false;
    start_shift();
    update_irq();
}

void Uart::write_ier(uint32_t v) {
    if (dlab()) {
        dlm_ = v;
        return;
    }
    if ((v & 2u) && !(ier_ & 2u) && tx_.empty()) thre_int_ = true;
    ier_ = v & 0x307u;
    update_irq();
}

void Uart::write_fcr(uint32_t v) {
    fifo_on_ = v & 1u;
    if (v & 2u) {
        rx_.clear();
        cti_ = false;
    }
    if (v & 4u) tx_.clear();
    trigger_ = kTriggerLevels[(v >> 6) & 3u];
    update_irq();
}

}  // namespace sim
