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

// SR by the FIFOs' fill (BSY also while a frame shifts).
struct StatusTable {
    uint8_t of[Ssp::kFifo + 1][Ssp::kFifo + 1];
    constexpr StatusTable() : of() {
        for (unsigned t = 0; t <= Ssp::kFifo; ++t)
            for (unsigned r = 0; r <= Ssp::kFifo; ++r)
                of[t][r] = uint8_t((t == 0 ? Ssp::TFE : 0u) | (t < Ssp::kFifo ? Ssp::TNF : 0u) | (r ? Ssp::RNE : 0u) |
                                   (r >= Ssp::kFifo ? Ssp::RFF : 0u) | (t ? Ssp::BSY : 0u));
    }
};
constexpr StatusTable kStatus;
}  // namespace

inline const Ssp::FrameSetup& Ssp::setup() const {
    if (setup_.clock_generation != board_.sysctl().generation()) derive_setup();
    return setup_;
}

inline void Ssp::look_at_wiring() {
    if (wiring_stale_ || board_.pins().generation() != wiring_pins_for_) find_listeners();
}

uint32_t Ssp::status() {
    const Time now = board_.access_time();
    if (now >= horizon_) return run_frames(now);
    return kStatus.of[tx_.size()][rx_.size()] | (shifting_ ? BSY : 0u);
}

Ssp::Ssp(Board& board, const LpcBlock& block)
    : RegisterDevice(board, block.name, block.base), name_(block.name), block_(block), counts_(board.counters()) {
    using namespace lpc17xx::ssp;
    reg(CONTROL0, "CR0", [this] { return cr0_; }, [this](uint32_t v) { write_cr0(v); }, [this] { cr0_ = 0; });
    reg(CONTROL1, "CR1", [this] { return cr1_; }, [this](uint32_t v) { write_cr1(v); }, [this] { cr1_ = 0; });
    reg(DR, "DR", [this] { return read_dr_at(board_.now()); }, [this](uint32_t v) { write_dr_at(v, board_.now()); },
        [this] { clear_all(); });
    peek_as(DR, [this] {   // the frame a read would take, left in the FIFO
        catch_up(board_.now());
        return rx_.empty() ? 0u : uint32_t(rx_.front());
    });
    reg(SR, "SR", [this] { return status(); }, {});
    reg(CPSR, "CPSR", [this] { return cpsr_; }, [this](uint32_t v) {
        catch_up(board_.now());
        cpsr_ = v & 0xFEu;  // an even divisor; bit 0 reads as 0
        setup_.clock_generation = 0;
        if (cpsr_ < 2) warn(": CPSR below 2 stops the bit clock");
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
        if (dmacr_) warn(": DMA requests are not modelled");
    }, [this] { dmacr_ = 0; });
    reset();
}

void Ssp::reset() {
    RegisterDevice::reset();
    setup_.clock_generation = 0;
    horizon_ = 0;
}

void Ssp::attach(SpiDevice& part, const SpiWiring& wiring) {
    parts_.push_back({&part, wiring});
    wiring_stale_ = true;
    const unsigned port = wiring.cs_port, pin = wiring.cs_pin;
    board_.gpio().on_change(port, [this, &part, port, pin](uint32_t before, uint32_t after) {
        if (!(((before ^ after) >> pin) & 1u)) return;
        if (std::none_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.dev == &part; })) return;
        // Frames that ended before this edge were clocked with the old level
        // (the listeners are found again for each of them: the wiring is stale).
        cs_override_ = true;
        wiring_stale_ = true;
        cs_override_port_ = port;
        cs_override_levels_ = before;
        catch_up(board_.now());
        cs_override_ = false;
        wiring_stale_ = true;
        part.select(!((after >> pin) & 1u));
    });
}

void Ssp::detach(SpiDevice& part) {
    catch_up(board_.now());
    parts_.erase(std::remove_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.dev == &part; }),
                 parts_.end());
    wiring_stale_ = true;
}

Time Ssp::bit_time() const { return setup().bit; }

void Ssp::derive_setup() const {
    FrameSetup& s = setup_;
    s.clock_generation = board_.sysctl().generation();
    s.bit = compute_bit_time();
    const unsigned dss = cr0_ & CR0_DSS;
    const unsigned bits = dss < 3 ? 4 : dss + 1;
    s.length = s.bit == kNever ? kNever : bits * s.bit;
    s.frame = {0, bits, (cr0_ & CR0_CPOL) != 0, (cr0_ & CR0_CPHA) != 0};
    s.mask = (1u << bits) - 1u;
    s.bytes = (bits + 7) / 8;
    s.window_bytes = s.frame.cpol == s.frame.cpha && (bits == 8 || bits == 16) ? bits / 8 : 0;
    ++s.serial;
}

Time Ssp::compute_bit_time() const {
    const uint64_t pclk = board_.sysctl().pclk_hz(block_.pclk);
    if (!pclk || cpsr_ < 2) return kNever;
    const uint64_t divisor = uint64_t(cpsr_) * (((cr0_ >> 8) & 0xFFu) + 1);
    return (kSec * divisor + pclk / 2) / pclk;
}

bool Ssp::runnable() const { return (cr1_ & CR1_SSE) && !(cr1_ & CR1_MS) && bit_time() != kNever; }

bool Ssp::busy() {
    catch_up(board_.now());
    return shifting_ || (!tx_.empty() && runnable());
}

// The frame through the sole listener's window when it takes it, else by a call.
inline uint32_t Ssp::exchange_with_sole() {
    SpiWindow& w = sole_->window;
    if (w.bytes && shift_window_bytes_) {
        const uint32_t miso = w.take(shift_.mosi, shift_window_bytes_);
        if (miso != SpiWindow::kMiss) return miso;
    }
    return sole_->exchange_at(shift_, shift_end_);
}

inline void Ssp::finish_frame() {
    shifting_ = false;
    free_at_ = shift_end_;
    uint32_t miso = shift_.mosi;   // looped back
    if (!(cr1_ & CR1_LBM)) {
        look_at_wiring();
        miso = (sole_ ? exchange_with_sole() : deliver(shift_, shift_end_)) & shift_mask_;
    }
    if (PinObserver* o = board_.pin_observer) report_frame(*o, miso);
    counts_.spi_bytes += shift_bytes_;
    ++frames_done_;
    if (rx_.size() < kFifo) rx_.push_back(uint16_t(miso));
    else ror_ = true;  // the new frame is lost; the FIFO keeps what it holds
    rx_activity_ = shift_end_;
}

inline void Ssp::begin_frame(uint16_t data, Time start, const FrameSetup& s) {
    // The frame's format is copied only when the setup was derived again since
    // the last frame: a transfer's frames share one.
    if (shift_serial_ != s.serial) {
        shift_ = s.frame;
        shift_mask_ = s.mask;
        shift_bytes_ = s.bytes;
        shift_window_bytes_ = s.window_bytes;
        shift_serial_ = s.serial;
    }
    shift_.mosi = data & s.mask;
    shift_start_ = start;
    shift_end_ = start + s.length;
    shifting_ = true;
}

uint32_t Ssp::run_frames(Time now) {
    Time horizon = 0;   // while the bit clock is stopped: it may come back at any time
    for (;;) {
        if (shifting_) {
            if (shift_end_ > now) {
                horizon = shift_end_;
                break;
            }
            finish_frame();
        }
        if (tx_.empty() || (cr1_ & (CR1_SSE | CR1_MS)) != CR1_SSE) {
            horizon = kNever;
            break;
        }
        const FrameSetup& s = setup();
        if (s.bit == kNever) break;
        const Time start = std::max(free_at_, tx_.front().written);
        if (start > now) {
            horizon = start;
            break;
        }
        const uint16_t data = tx_.front().data;
        tx_.pop_front();
        begin_frame(data, start, s);
    }
    if (imsc_) {
        horizon_ = 0;   // the interrupt lines follow every access
        update_irq();
    } else {
        horizon_ = horizon;
    }
    return kStatus.of[tx_.size()][rx_.size()] | (shifting_ ? BSY : 0u);
}

Time Ssp::stable_until(uint32_t offset) {
    if ((offset & ~3u) != lpc17xx::ssp::SR) return 0;
    // Asked right after a read of SR, at that read's time.
    const Time now = board_.access_time();
    if (now < horizon_ && shifting_) return shift_end_;
    return sr_stable_until(now);
}

Time Ssp::sr_stable_until(Time now) {
    catch_up(now);
    if (shifting_) return shift_end_;
    if (!tx_.empty() && runnable()) return std::max(free_at_, tx_.front().written);
    return kNever;
}

void Ssp::note_receive_timeout(Time now) {
    if (rx_.empty() || rt_) return;
    const Time bt = bit_time();
    if (bt != kNever && now >= rx_activity_ + kTimeoutBits * bt) rt_ = true;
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

void Ssp::report_frame(PinObserver& o, uint32_t miso) const {
    o.ssp_frame(base(), {shift_.mosi, miso, shift_.bits, shift_.cpol, shift_.cpha, shift_start_, shift_end_});
}

void Ssp::find_listeners() {
    listeners_.clear();
    for (const Part& p : parts_) {
        if (!routed(p)) continue;
        const bool sel = selected(p);
        if (sel || p.dev->counts_clocks()) listeners_.push_back({p.dev, sel});
    }
    sole_ = listeners_.size() == 1 && listeners_[0].selected ? listeners_[0].dev : nullptr;
    wiring_pins_for_ = board_.pins().generation();
    wiring_stale_ = cs_override_;   // the levels before an edge hold only while it is handled
}

uint32_t Ssp::deliver(const SpiFrame& frame, Time when) {
    uint32_t miso = (1u << frame.bits) - 1u;  // MISO idles high
    unsigned heard = 0;
    for (const Listener& l : listeners_) {
        if (l.selected) {
            if (++heard == 2) warn(": two parts selected at once");
            miso &= l.dev->exchange_at(frame, when);
        } else {
            l.dev->clocks(frame.bits);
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

inline uint32_t Ssp::read_dr() {
    const Time now = board_.access_time();
    // Most reads take a frame that is waiting, with nothing due and no interrupt unmasked.
    if (now < horizon_ && !rx_.empty() && !imsc_) {
        const uint16_t v = rx_.front();
        rx_.pop_front();
        rx_activity_ = now;
        return v;
    }
    return read_dr_at(now);
}

uint32_t Ssp::read_dr_at(Time now) {
    catch_up(now);
    if (rx_.empty()) {
        warn(": read of an empty receive FIFO");
        return 0;
    }
    const uint16_t v = rx_.front();
    rx_.pop_front();
    rx_activity_ = now;
    if (imsc_) update_irq();
    return v;
}

// A frame written to an idle port starts at once (what run_frames would do,
// without the FIFO); false when the port is not idle or its setup is not derived.
inline bool Ssp::start_at_once(uint32_t v, Time now) {
    if (shifting_ || !tx_.empty() || imsc_ || (cr1_ & (CR1_SSE | CR1_MS)) != CR1_SSE || free_at_ > now) return false;
    if (setup_.clock_generation != board_.sysctl().generation() || setup_.bit == kNever) return false;
    begin_frame(uint16_t(v), now, setup_);
    horizon_ = shift_end_;
    return true;
}

inline void Ssp::write_dr(uint32_t v) {
    const Time now = board_.access_time();
    // Most writes queue behind the frame shifting or start one on an idle port,
    // with nothing due and no interrupt unmasked.
    if (now < horizon_ && !imsc_) {
        if (shifting_ && tx_.size() < kFifo) return tx_.push_back({uint16_t(v), now});
        if (start_at_once(v, now)) return;
    }
    write_dr_at(v, now);
}

uint32_t Ssp::read(uint32_t offset, unsigned width) {
    // SR first: a transfer's polls read it several times for every read of DR.
    if (width == 4) {
        if (offset == lpc17xx::ssp::SR) return status();
        if (offset == lpc17xx::ssp::DR) return read_dr();
    }
    return RegisterDevice::read(offset, width);
}

void Ssp::write(uint32_t offset, uint32_t value, unsigned width) {
    if (width == 4 && offset == lpc17xx::ssp::DR) {
        note_change();   // as every write through the table
        return write_dr(value);
    }
    write_table(offset, value, width);
}

// Out of line: the write of DR needs no registers kept across a call.
void Ssp::write_table(uint32_t offset, uint32_t value, unsigned width) {
    RegisterDevice::write(offset, value, width);
    horizon_ = 0;   // settings, the interrupt mask or a reset of the FIFOs: look again
}

void Ssp::write_dr_at(uint32_t v, Time now) {
    catch_up(now);
    if (tx_.size() >= kFifo) {
        warn(": write to a full transmit FIFO (frame lost)");
        return;
    }
    setup();   // derived now if stale, so that an idle port can start the frame at once
    if (start_at_once(v, now)) return;
    tx_.push_back({uint16_t(v), now});
    if (!shifting_) horizon_ = 0;   // while one shifts, the next cannot start before its end
    catch_up(now);
}

void Ssp::warn(const char* what) const { board_.warn(std::string(name_) + what); }

void Ssp::write_cr0(uint32_t v) {
    catch_up(board_.now());
    cr0_ = v & 0xFFFFu;
    setup_.clock_generation = 0;
    if (cr0_ & CR0_FRF) warn(": TI and Microwire frame formats are not modelled");
    if ((cr0_ & CR0_DSS) < 3) warn(": reserved frame size in CR0");
    note_setting_change();
}

void Ssp::write_cr1(uint32_t v) {
    catch_up(board_.now());
    cr1_ = v & 0x0Fu;
    if (cr1_ & CR1_MS) warn(": slave mode is not modelled");
    note_setting_change();
}

Ssp* ssp_at(Board& board, uint32_t base) {
    const Bus::Region* r = board.bus().find(base);
    return r ? dynamic_cast<Ssp*>(r->device) : nullptr;
}

}  // namespace sim
