#include "core/nvic.h"

#include <cstdio>

#include "lpc17xx_map.h"

namespace sim {

using namespace lpc17xx::scs;

Nvic::Nvic(Board& board) : board_(board) {}

void Nvic::reset() {
    enabled_[0] = enabled_[1] = pend_[0] = pend_[1] = 0;
    for (auto& p : prio_) p = 0;
    for (auto& p : shpr_) p = 0;
    active_.clear();
    syst_csr_ = syst_rvr_ = 0;
    systick_pending_ = false;
    board_.scheduler().cancel(systick_event_);
}

void Nvic::set_line(int irq, bool level) {
    const uint32_t bit = 1u << (irq & 31);
    if (level) lines_[irq >> 5] |= bit;
    else lines_[irq >> 5] &= ~bit;
}

bool Nvic::anything_pending() const {
    return systick_pending_ || ((pend_[0] | lines_[0]) & enabled_[0]) || ((pend_[1] | lines_[1]) & enabled_[1]);
}

unsigned Nvic::exception_priority(int exception) const {
    if (exception >= kIrqBase) return prio_[exception - kIrqBase] & 0xF8u;
    if (exception >= 4) return shpr_[exception - 4] & 0xF8u;
    return 0;
}

int Nvic::next_to_take() const {
    const unsigned running = active_.empty() ? kThreadPriority : active_.back().priority;
    int best = -1;
    unsigned best_prio = running;
    if (systick_pending_ && exception_priority(kSysTick) < best_prio) {
        best = kSysTick;
        best_prio = exception_priority(kSysTick);
    }
    for (int w = 0; w < 2; ++w) {
        uint32_t ready = (pend_[w] | lines_[w]) & enabled_[w];
        while (ready) {
            const int bit = __builtin_ctz(ready);
            ready &= ready - 1;
            const int exc = kIrqBase + 32 * w + bit;
            const unsigned p = exception_priority(exc);
            if (p < best_prio) {
                best = exc;
                best_prio = p;
            }
        }
    }
    return best;
}

void Nvic::enter(int exception) {
    board_.poll_disturbed();
    if (exception == kSysTick) systick_pending_ = false;
    else if (exception >= kIrqBase) {
        const int irq = exception - kIrqBase;
        pend_[irq >> 5] &= ~(1u << (irq & 31));
    }
    active_.push_back({exception, exception_priority(exception)});
}

void Nvic::leave(int exception) {
    board_.poll_disturbed();
    if (!active_.empty() && active_.back().exception == exception) active_.pop_back();
}

// ---- SysTick ---------------------------------------------------------------

uint32_t Nvic::systick_current() const {
    if (!(syst_csr_ & 1u) || !(syst_rvr_)) return 0;
    const uint64_t elapsed = (board_.now() - systick_start_) / board_.cycle_time();
    const uint64_t period = uint64_t(syst_rvr_) + 1;
    return uint32_t(syst_rvr_ - (elapsed % period));
}

void Nvic::systick_schedule() {
    board_.scheduler().cancel(systick_event_);
    systick_event_ = 0;
    if (!(syst_csr_ & 1u) || syst_rvr_ == 0) return;
    const Time period = (Time(syst_rvr_) + 1) * board_.cycle_time();
    systick_event_ = board_.scheduler().at(systick_start_ + period, [this] { systick_wrap(); });
}

void Nvic::systick_wrap() {
    systick_start_ += (Time(syst_rvr_) + 1) * board_.cycle_time();
    syst_csr_ |= 1u << 16;  // COUNTFLAG
    if (syst_csr_ & 2u) systick_pending_ = true;
    systick_schedule();
}

void Nvic::systick_clock_changed() {
    systick_start_ = board_.now();
    systick_schedule();
}

// ---- registers (offsets from LPC_SCS_BASE) ----------------------------------

uint32_t Nvic::read(uint32_t offset, unsigned width) {
    auto word = [&](uint32_t v) {
        const unsigned shift = (offset & 3u) * 8u;
        return width >= 4 ? v : (v >> shift) & ((1u << (8 * width)) - 1u);
    };
    const uint32_t o = offset & ~3u;
    switch (o) {
    case SYST_CSR: { uint32_t v = syst_csr_; syst_csr_ &= ~(1u << 16); return word(v); }
    case SYST_RVR: return word(syst_rvr_);
    case SYST_CVR: return word(systick_current());
    case SYST_CALIB: return word(0);
    case SCB_ICSR: return word(systick_pending_ ? (1u << 26) : 0);
    case SCB_VTOR: return 0;
    default: break;
    }
    if (o >= NVIC_ISER && o < NVIC_ISER + 8) return word(enabled_[(o - NVIC_ISER) / 4]);
    if (o >= NVIC_ICER && o < NVIC_ICER + 8) return word(enabled_[(o - NVIC_ICER) / 4]);
    if (o >= NVIC_ISPR && o < NVIC_ISPR + 8) return word(pend_[(o - NVIC_ISPR) / 4] | lines_[(o - NVIC_ISPR) / 4]);
    if (o >= NVIC_ICPR && o < NVIC_ICPR + 8) return word(pend_[(o - NVIC_ICPR) / 4] | lines_[(o - NVIC_ICPR) / 4]);
    if (o >= NVIC_IABR && o < NVIC_IABR + 8) {
        uint32_t v = 0;
        for (auto& a : active_)
            if (a.exception >= kIrqBase && (a.exception - kIrqBase) / 32 == int(o - NVIC_IABR) / 4)
                v |= 1u << ((a.exception - kIrqBase) & 31);
        return word(v);
    }
    if (offset >= NVIC_IPR && offset < NVIC_IPR + kIrqs) {
        uint32_t v = 0;
        for (unsigned i = 0; i < width && offset + i < NVIC_IPR + kIrqs; ++i) v |= uint32_t(prio_[offset - NVIC_IPR + i]) << (8 * i);
        return v;
    }
    if (offset >= SCB_SHPR && offset < SCB_SHPR + sizeof shpr_) {
        uint32_t v = 0;
        for (unsigned i = 0; i < width && offset + i < SCB_SHPR + sizeof shpr_; ++i) v |= uint32_t(shpr_[offset - SCB_SHPR + i]) << (8 * i);
        return v;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "NVIC: read of unknown register 0x%08X", LPC_SCS_BASE + offset);
    board_.warn(buf);
    return 0;
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned width) {
    const uint32_t o = offset & ~3u;
    uint32_t v = value;
    if (width < 4) v = (value & ((1u << (8 * width)) - 1u)) << ((offset & 3u) * 8u);
    switch (o) {
    case SYST_CSR:
        syst_csr_ = (syst_csr_ & (1u << 16)) | (v & 7u);
        systick_start_ = board_.now();
        systick_schedule();
        return;
    case SYST_RVR: syst_rvr_ = v & 0x00FFFFFFu; return;
    case SYST_CVR:  // any write clears the counter and COUNTFLAG; it reloads on the next clock
        syst_csr_ &= ~(1u << 16);
        systick_start_ = board_.now();
        systick_schedule();
        return;
    case SCB_ICSR:
        if (v & (1u << 26)) systick_pending_ = true;
        if (v & (1u << 25)) systick_pending_ = false;
        return;
    default: break;
    }
    if (o >= NVIC_ISER && o < NVIC_ISER + 8) { enabled_[(o - NVIC_ISER) / 4] |= v; return; }
    if (o >= NVIC_ICER && o < NVIC_ICER + 8) { enabled_[(o - NVIC_ICER) / 4] &= ~v; return; }
    if (o >= NVIC_ISPR && o < NVIC_ISPR + 8) { pend_[(o - NVIC_ISPR) / 4] |= v; return; }
    if (o >= NVIC_ICPR && o < NVIC_ICPR + 8) { pend_[(o - NVIC_ICPR) / 4] &= ~v; return; }
    if (offset >= NVIC_IPR && offset < NVIC_IPR + kIrqs) {
        for (unsigned i = 0; i < width && offset + i < NVIC_IPR + kIrqs; ++i)
            prio_[offset - NVIC_IPR + i] = uint8_t(value >> (8 * i)) & 0xF8u;
        return;
    }
    if (offset >= SCB_SHPR && offset < SCB_SHPR + sizeof shpr_) {
        for (unsigned i = 0; i < width && offset + i < SCB_SHPR + sizeof shpr_; ++i)
            shpr_[offset - SCB_SHPR + i] = uint8_t(value >> (8 * i)) & 0xF8u;
        return;
    }
    char buf[112];
    std::snprintf(buf, sizeof buf, "NVIC: write of unknown register 0x%08X = 0x%08X", LPC_SCS_BASE + offset, value);
    board_.warn(buf);
}

}  // namespace sim
