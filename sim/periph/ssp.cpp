#include "periph/ssp.h"

#include <algorithm>
#include <cstdio>

#include "core/nvic.h"
#include "core/pin_observer.h"
#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/sysctl.h"

namespace sim {

namespace {
constexpr uint32_t CR0_DSS = 0x0Fu, CR0_FRF = 0x30u, CR0_CPOL = 0x40u, CR0_CPHA = 0x80u;
constexpr uint32_t CR1_LBM = 1u, CR1_SSE = 2u, CR1_MS = 4u;
constexpr unsigned kTimeoutBits = 32;   // receive time-out: 32 bit times without FIFO activity
}  // namespace

Ssp::Ssp(Board& board, const LpcBlock& block)
    : RegisterDevice(board, block.name, block.base), name_(block.name), block_(block) {
    using namespace lpc17xx::ssp;
    reg(CONTROL0, "CR0", [this] { return cr0_; }, [this](uint32_t v) { write_cr0(v); }, [this] { cr0_ = 0; });
    reg(CONTROL1, "CR1", [this] { return cr1_; }, [this](uint32_t v) { write_cr1(v); }, [this] { cr1_ = 0; });
    reg(DR, "DR", [this] { return read_dr(); }, [this](uint32_t v) { write_dr(v); }, [this] { clear_all(); });
    peek_as(DR, [this] {   // the frame a read would take, left in the FIFO
        catch_up(board_.now());
        return rx_.empty() ? 0u : uint32_t(rx_.front());
    });
    reg(SR, "SR", [this] { return status(); }, {});
    reg(CPSR, "CPSR", [this] { return cpsr_; }, [this](uint32_t v) {
        catch_up(board_.now());
        cpsr_ = v & 0xFEu;  // an even divisor; bit 0 reads as 0
        if (cpsr_ < 2) board_.warn(std::string(name_) + ": CPSR below 2 stops the bit clock");
        note_setting_change();
    }, [this] { cpsr_ = 0; });
    reg(IMSC, "IMSC", [this] { return imsc_; }, [this](uint32_t v) {
        catch_up(board_.now());
        imsc_ = v & 0x0Fu;
        update_irq();
    }, [this] { imsc_ = 0; });
    reg(RIS, "RIS", [this] {
        catch_up(board_.now());
        note_receive_timeout(board_.now());
        return raw_status();
    }, {});
    reg(MIS, "MIS", [this] {
        catch_up(board_.now());
        note_receive_timeout(board_.now());
        return raw_status() & imsc_;
    }, {});
    reg(ICR, "ICR", {}, [this](uint32_t v) {
        catch_up(board_.now());
        if (v & ROR) ror_ = false;
        if (v & RT) rt_ = false;
        update_irq();
    });
    reg(DMACR, "DMACR", [this] { return dmacr_; }, [this](uint32_t v) {
        dmacr_ = v & 3u;
        if (dmacr_) board_.warn(std::string(name_) + ": DMA requests are not modelled");
    }, [this] { dmacr_ = 0; });
    reset();
}

uint32_t Ssp::read(uint32_t offset, unsigned width) {
    if (width == 4 && offset == lpc17xx::ssp::SR) return status();
    if (width == 4 && offset == lpc17xx::ssp::DR) return read_dr();
    return RegisterDevice::read(offset, width);
}

void Ssp::write(uint32_t offset, uint32_t value, unsigned width) {
    if (width == 4 && offset == lpc17xx::ssp::DR) {
        note_change();   // as every write through the table
        return write_dr(value);
    }
    RegisterDevice::write(offset, value, width);
}

uint32_t Ssp::status() {
    catch_up(board_.now());
    return (tx_.empty() ? TFE : 0u) | (tx_.size() < kFifo ? TNF : 0u) | (rx_.empty() ? 0u : RNE) |
           (rx_.size() >= kFifo ? RFF : 0u) | ((shifting_ || !tx_.empty()) ? BSY : 0u);
}

void Ssp::attach(SpiDevice& part, const SpiWiring& wiring) {
    parts_.push_back({&part, wiring});
    wiring_gpio_for_ = 0;
    const unsigned port = wiring.cs_port, pin = wiring.cs_pin;
    board_.gpio().on_change(port, [this, &part, port, pin](uint32_t before, uint32_t after) {
        if (!(((before ^ after) >> pin) & 1u)) return;
        if (std::none_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.dev == &part; })) return;
        // Frames that ended before this edge were clocked with the old level.
        cs_override_ = true;
        cs_override_port_ = port;
        cs_override_levels_ = before;
        catch_up(board_.now());
        cs_override_ = false;
        part.select(!((after >> pin) & 1u));
    });
}

void Ssp::detach(SpiDevice& part) {
    catch_up(board_.now());
    parts_.erase(std::remove_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.dev == &part; }),
                 parts_.end());
    wiring_gpio_for_ = 0;
}

Time Ssp::bit_time() const {
    BitTimeCache& c = bit_time_cache_;
    const uint64_t generation = board_.sysctl().generation();
    const uint32_t scr = (cr0_ >> 8) & 0xFFu;
    if (c.clock_generation != generation || c.cpsr != cpsr_ || c.scr != scr)
        c = {generation, cpsr_, scr, compute_bit_time()};
    return c.value;
}

Time Ssp::compute_bit_time() const {
    const uint64_t pclk = board_.sysctl().pclk_hz(block_.pclk);
    if (!pclk || cpsr_ < 2) return kNever;
    const uint64_t divisor = uint64_t(cpsr_) * (((cr0_ >> 8) & 0xFFu) + 1);
    return (kSec * divisor + pclk / 2) / pclk;
}

bool Ssp::runnable() const { return (cr1_ & CR1_SSE) && !(cr1_ & CR1_MS) && bit_time() != kNever; }

unsigned Ssp::frame_bits() const {
    const unsigned dss = cr0_ & CR0_DSS;
    return dss < 3 ? 4 : dss + 1;
}

bool Ssp::busy() {
    catch_up(board_.now());
    return shifting_ || (!tx_.empty() && runnable());
}

void Ssp::run_frames(Time now) {
    for (;;) {
        if (!shifting_) {
            if (tx_.empty() || !(cr1_ & CR1_SSE) || (cr1_ & CR1_MS)) break;
            const Time start = std::max(free_at_, tx_.front().written);
            const Time bt = bit_time();
            if (start > now || bt == kNever) break;
            shift_data_ = tx_.front().data;
            tx_.pop_front();
            shift_bits_ = frame_bits();
            shift_cpol_ = cr0_ & CR0_CPOL;
            shift_cpha_ = cr0_ & CR0_CPHA;
            shift_start_ = start;
            shift_end_ = start + shift_bits_ * bt;
            shifting_ = true;
        }
        if (shift_end_ > now) break;
        finish_frame();
    }
    if (imsc_) update_irq();
}

Time Ssp::stable_until(uint32_t offset) {
    if ((offset & ~3u) != 0x0C) return 0;
    catch_up(board_.now());
    if (shifting_) return shift_end_;
    if (!tx_.empty() && runnable()) return std::max(free_at_, tx_.front().written);
    return kNever;
}

void Ssp::note_receive_timeout(Time now) {
    if (rx_.empty() || rt_) return;
    const Time bt = bit_time();
    if (bt != kNever && now >= rx_activity_ + kTimeoutBits * bt) rt_ = true;
}

void Ssp::finish_frame() {
    shifting_ = false;
    free_at_ = shift_end_;
    const uint32_t mask = (1u << shift_bits_) - 1u;
    const uint32_t mosi = shift_data_ & mask;
    const uint32_t miso =
        (cr1_ & CR1_LBM) ? mosi : deliver(mosi, shift_bits_, shift_cpol_, shift_cpha_, shift_end_) & mask;
    if (PinObserver* o = board_.pin_observer)
        o->ssp_frame(base(), {mosi, miso, shift_bits_, shift_cpol_, shift_cpha_, shift_start_, shift_end_});
    board_.counters().spi_bytes += (shift_bits_ + 7) / 8;
    ++frames_done_;
    if (rx_.size() < kFifo) rx_.push_back(uint16_t(miso));
    else ror_ = true;  // the new frame is lost; the FIFO keeps what it holds
    rx_activity_ = shift_end_;
}

Time Ssp::unreported_from() const {
    if (shifting_) return shift_start_;
    return tx_.empty() ? kNever : std::max(free_at_, tx_.front().written);
}

bool Ssp::routed(const Part& p) const {
    const PinConnect& pins = board_.pins();
    const SpiWiring& w = p.wiring;
    return pins.function(w.sck.port, w.sck.pin) == w.sck.function &&
           pins.function(w.miso.port, w.miso.pin) == w.miso.function &&
           pins.function(w.mosi.port, w.mosi.pin) == w.mosi.function;
}

bool Ssp::selected(const Part& p) const {
    const unsigned port = p.wiring.cs_port, pin = p.wiring.cs_pin;
    const uint32_t levels = (cs_override_ && port == cs_override_port_) ? cs_override_levels_ : board_.gpio().levels(port);
    return !((levels >> pin) & 1u);
}

void Ssp::look_at_wiring() {
    const uint64_t pins = board_.pins().generation(), gpio = board_.gpio().generation();
    if (pins == wiring_pins_for_ && gpio == wiring_gpio_for_ && !cs_override_) return;
    for (Part& p : parts_) {
        p.routed = routed(p);
        p.selected = selected(p);
    }
    wiring_pins_for_ = pins;
    wiring_gpio_for_ = cs_override_ ? 0 : gpio;   // the levels before an edge hold only while it is handled
}

uint32_t Ssp::deliver(uint32_t mosi, unsigned bits, bool cpol, bool cpha, Time when) {
    look_at_wiring();
    uint32_t miso = (1u << bits) - 1u;  // MISO idles high
    unsigned heard = 0;
    const SpiFrame frame{mosi, bits, cpol, cpha};
    for (const Part& p : parts_) {
        if (!p.routed) continue;
        if (p.selected) {
            if (++heard == 2) board_.warn(std::string(name_) + ": two parts selected at once");
            miso &= p.dev->exchange_at(frame, when);
        } else {
            p.dev->clocks(bits);
        }
    }
    return miso;
}

void Ssp::note_setting_change() {
    // A frame still waiting could not start before now.
    if (!shifting_) free_at_ = std::max(free_at_, board_.now());
}

uint32_t Ssp::raw_status() const {
    return (ror_ ? ROR : 0u) | (rt_ ? RT : 0u) | (rx_.size() >= kFifo / 2 ? RX : 0u) |
           (tx_.size() <= kFifo / 2 ? TX : 0u);
}

void Ssp::update_irq() {
    note_receive_timeout(board_.now());
    board_.nvic().set_line(block_.irq, (raw_status() & imsc_) != 0);
    board_.scheduler().cancel(irq_event_);
    irq_event_ = 0;
    if (!imsc_) return;
    Time next = shifting_ ? shift_end_ : kNever;
    const Time bt = bit_time();
    if ((imsc_ & RT) && !rx_.empty() && !rt_ && bt != kNever) next = std::min(next, rx_activity_ + kTimeoutBits * bt);
    if (next == kNever) return;
    irq_event_ = board_.scheduler().at(next, [this] {
        irq_event_ = 0;
        catch_up(board_.now());
        update_irq();
    });
}

void Ssp::clear_all() {
    tx_.clear();
    rx_.clear();
    shifting_ = ror_ = rt_ = false;
    free_at_ = board_.now();
    board_.scheduler().cancel(irq_event_);
    irq_event_ = 0;
}

uint32_t Ssp::read_dr() {
    catch_up(board_.now());
    if (rx_.empty()) {
        board_.warn(std::string(name_) + ": read of an empty receive FIFO");
        return 0;
    }
    const uint16_t v = rx_.front();
    rx_.pop_front();
    rx_activity_ = board_.now();
    if (imsc_) update_irq();
    return v;
}

void Ssp::write_dr(uint32_t v) {
    catch_up(board_.now());
    if (tx_.size() >= kFifo) {
        board_.warn(std::string(name_) + ": write to a full transmit FIFO (frame lost)");
        return;
    }
    tx_.push_back({uint16_t(v), board_.now()});
    catch_up(board_.now());
}

void Ssp::write_cr0(uint32_t v) {
    catch_up(board_.now());
    cr0_ = v & 0xFFFFu;
    if (cr0_ & CR0_FRF) board_.warn(std::string(name_) + ": TI and Microwire frame formats are not modelled");
    if ((cr0_ & CR0_DSS) < 3) board_.warn(std::string(name_) + ": reserved frame size in CR0");
    note_setting_change();
}

void Ssp::write_cr1(uint32_t v) {
    catch_up(board_.now());
    cr1_ = v & 0x0Fu;
    if (cr1_ & CR1_MS) board_.warn(std::string(name_) + ": slave mode is not modelled");
    note_setting_change();
}

Ssp* ssp_at(Board& board, uint32_t base) {
    const Bus::Region* r = board.bus().find(base);
    return r ? dynamic_cast<Ssp*>(r->device) : nullptr;
}

}  // namespace sim
