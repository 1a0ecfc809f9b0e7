#include "core/nvic.h"

#include <algorithm>
#include <cstdio>

#include "lpc17xx_map.h"

namespace sim {

using namespace lpc17xx::scs;


void Nvic::reset() {
    RegisterDevice::reset();
    enabled_[0] = enabled_[1] = pend_[0] = pend_[1] = 0;
    for (auto& p : prio_) p = 0;
    for (auto& p : shpr_) p = 0;
    active_.clear();
    syst_csr_ = syst_rvr_ = 0;
    systick_pending_ = false;
    changed();
    board_.scheduler().cancel(systick_event_);
}

unsigned Nvic::exception_priority(int exception) const {
    if (exception >= kIrqBase) return prio_[exception - kIrqBase] & 0xF8u;
    if (exception >= 4) return shpr_[exception - 4] & 0xF8u;
    return 0;
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned width) {
    RegisterDevice::write(offset, value, width);
    changed();
}

int Nvic::most_urgent() const {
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
    changed();
}

void Nvic::leave(int exception) {
    board_.poll_disturbed();
    if (!active_.empty() && active_.back().exception == exception) active_.pop_back();
    changed();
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
    systick_event_ = board_.scheduler().at(systick_start_ + period, [](void* self) { static_cast<Nvic*>(self)->systick_wrap(); }, this);
}

void Nvic::systick_wrap() {
    systick_start_ += (Time(syst_rvr_) + 1) * board_.cycle_time();
    syst_csr_ |= 1u << 16;  // COUNTFLAG
    if (syst_csr_ & 2u) systick_pending_ = true;
    changed();
    systick_schedule();
}

void Nvic::systick_clock_changed() {
    systick_start_ = board_.now();
    systick_schedule();
}

// ---- registers (offsets from LPC_SCS_BASE) ----------------------------------

uint32_t Nvic::pack(const uint8_t* bytes, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return v;
}

void Nvic::unpack(uint8_t* bytes, unsigned n, uint32_t word) {
    for (unsigned i = 0; i < n; ++i) bytes[i] = uint8_t(word >> (8 * i)) & 0xF8u;   // NVIC_PRIO_BITS implemented
}

Nvic::Nvic(Board& board) : RegisterDevice(board, "NVIC", LPC_SCS_BASE) {
    reg(SYST_CSR, "SYST_CSR", [this] {
            const uint32_t v = syst_csr_;
            syst_csr_ &= ~(1u << 16);   // reading clears COUNTFLAG
            return v;
        },
        [this](uint32_t v) {
            syst_csr_ = (syst_csr_ & (1u << 16)) | (v & 7u);
            systick_start_ = board_.now();
            systick_schedule();
        });
    peek_as(SYST_CSR, [this] { return syst_csr_; });
    reg(SYST_RVR, "SYST_RVR", [this] { return syst_rvr_; }, [this](uint32_t v) { syst_rvr_ = v & 0x00FFFFFFu; });
    reg(SYST_CVR, "SYST_CVR", [this] { return systick_current(); }, [this](uint32_t) {
        // any write clears the counter and COUNTFLAG; it reloads on the next clock
        syst_csr_ &= ~(1u << 16);
        systick_start_ = board_.now();
        systick_schedule();
    });
    reg(SYST_CALIB, "SYST_CALIB", [] { return 0u; }, {});
    reg(SCB_ICSR, "SCB_ICSR", [this] { return systick_pending_ ? (1u << 26) : 0u; }, [this](uint32_t v) {
        if (v & (1u << 26)) systick_pending_ = true;    // PENDSTSET
        if (v & (1u << 25)) systick_pending_ = false;   // PENDSTCLR
    });
    reg(SCB_VTOR, "SCB_VTOR", [] { return 0u; }, {});
    static const char* kIser[2] = {"NVIC_ISER0", "NVIC_ISER1"}, *kIcer[2] = {"NVIC_ICER0", "NVIC_ICER1"},
                      *kIspr[2] = {"NVIC_ISPR0", "NVIC_ISPR1"}, *kIcpr[2] = {"NVIC_ICPR0", "NVIC_ICPR1"},
                      *kIabr[2] = {"NVIC_IABR0", "NVIC_IABR1"};
    for (unsigned w = 0; w < 2; ++w) {
        reg(NVIC_ISER + 4 * w, kIser[w], [this, w] { return enabled_[w]; }, [this, w](uint32_t v) { enabled_[w] |= v; });
        reg(NVIC_ICER + 4 * w, kIcer[w], [this, w] { return enabled_[w]; }, [this, w](uint32_t v) { enabled_[w] &= ~v; });
        reg(NVIC_ISPR + 4 * w, kIspr[w], [this, w] { return pend_[w] | lines_[w]; }, [this, w](uint32_t v) { pend_[w] |= v; });
        reg(NVIC_ICPR + 4 * w, kIcpr[w], [this, w] { return pend_[w] | lines_[w]; }, [this, w](uint32_t v) { pend_[w] &= ~v; });
        reg(NVIC_IABR + 4 * w, kIabr[w], [this, w] {
            uint32_t v = 0;
            for (auto& a : active_)
                if (a.exception >= kIrqBase && unsigned(a.exception - kIrqBase) / 32 == w)
                    v |= 1u << ((a.exception - kIrqBase) & 31);
            return v;
        }, {});
    }
    // Priority bytes, any access width; the last IPR word holds three lines.
    static const char* kIpr[9] = {"NVIC_IPR0", "NVIC_IPR1", "NVIC_IPR2", "NVIC_IPR3", "NVIC_IPR4",
                                  "NVIC_IPR5", "NVIC_IPR6", "NVIC_IPR7", "NVIC_IPR8"};
    for (unsigned w = 0; 4 * w < unsigned(kIrqs); ++w) {
        const unsigned n = std::min(4u, unsigned(kIrqs) - 4 * w);
        auto get = [this, w, n] { return pack(&prio_[4 * w], n); };
        reg(NVIC_IPR + 4 * w, kIpr[w], get, [this, w, n](uint32_t v) { unpack(&prio_[4 * w], n, v); }, {}, get);
    }
    static const char* kShpr[3] = {"SCB_SHPR1", "SCB_SHPR2", "SCB_SHPR3"};
    for (unsigned w = 0; w < 3; ++w) {
        auto get = [this, w] { return pack(&shpr_[4 * w], 4); };
        reg(SCB_SHPR + 4 * w, kShpr[w], get, [this, w](uint32_t v) { unpack(&shpr_[4 * w], 4, v); }, {}, get);
    }
    reset();
}

}  // namespace sim
