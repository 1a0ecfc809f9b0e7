#include "periph/pwm.h"

#include <algorithm>

#include "core/pin_observer.h"

namespace sim {

namespace {
constexpr uint32_t MCR_MR0_RESET = 2u;
constexpr uint32_t PCR_MASK = 0x7E7Cu;  // PWMSEL2..6, PWMENA1..6
}  // namespace

Pwm::Pwm(Board& board) : CounterBlock(board, LPC_PWM1, 7, {0, 1, 2, 3, 8, 9, 10}, 0x0Bu) {
    using namespace lpc17xx;
    static const char* kMr[7] = {"MR0", "MR1", "MR2", "MR3", "MR4", "MR5", "MR6"};
    static constexpr uint32_t kOffset[7] = {tim::MR0, tim::MR1, tim::MR2, tim::MR3, pwm::MR4, pwm::MR5, pwm::MR6};
    for (unsigned ch = 0; ch < 7; ++ch)
        reg(kOffset[ch], kMr[ch], [this, ch] { return shadow_[ch]; },
            [this, ch](uint32_t v) { write_match(ch, v); }, [this, ch] { shadow_[ch] = 0; },
            [this, ch] { return shadow_[ch]; });
    reg(pwm::PCR, "PCR", &pcr_, 0, PCR_MASK);
    reg(pwm::LER, "LER", [this] { sync(); return ler_; }, [this](uint32_t v) { write_ler(v); },
        [this] { ler_ = 0; });
    reset();
}

void Pwm::write_match(unsigned ch, uint32_t v) {
    sync();
    shadow_[ch] = v;
    if (!pwm_mode()) {  // outside PWM mode a write is in force at once
        set_match(ch, v);
        waveform_changed(board_.now());
    }
}

void Pwm::write_ler(uint32_t v) {
    sync();
    ler_ = v & 0x7Fu;
    latch_from_ = board_.now();
}

void Pwm::tcr_written() {
    latch_from_ = board_.now();
    waveform_changed(board_.now());
}

void Pwm::waveform_changed(Time at) {
    if (PinObserver* o = board_.pin_observer) o->pwm_changed(at);
}

// The shadow values of the LER channels take over at the first match 0 after
// LER was written; the new values govern the period that this match begins.
void Pwm::sync() {
    const Time now = board_.now();
    if (!ler_ || !counter_.counting()) {
        latch_from_ = now;
        return;
    }
    const uint64_t k = counter_.next_match(mr_[0], counter_.ticks(latch_from_));
    if (k == MatchCounter::kNoTick || counter_.tick_time(k) > now) {
        latch_from_ = now;
        return;
    }
    const Time latched_at = counter_.tick_time(k);
    counter_.rebase_at_match(k, mcr() & MCR_MR0_RESET);
    for (unsigned ch = 0; ch < 7; ++ch)
        if (ler_ & (1u << ch)) mr_[ch] = shadow_[ch];
    ler_ = 0;
    latch_from_ = now;
    matches_changed();
    waveform_changed(latched_at);
}

uint32_t Pwm::period_counts() {
    sync();
    return mr_[0] + 1;
}

uint32_t Pwm::high_counts(unsigned n) {
    sync();
    return high_counts_in_force(n);
}

uint32_t Pwm::high_counts_in_force(unsigned n) const {
    if (n < 1 || n > 6 || !counting() || !pwm_mode() || !(pcr_ & (1u << (8 + n)))) return 0;
    const uint64_t period = uint64_t(mr_[0]) + 1;
    const uint64_t reset_at = std::min<uint64_t>(mr_[n], period);
    if (n == 1 || !(pcr_ & (1u << n))) return uint32_t(reset_at);  // single edge: set at the period start
    const uint64_t set_at = std::min<uint64_t>(mr_[n - 1], period);  // double edge: set at MR(n-1)
    return uint32_t(set_at <= reset_at ? reset_at - set_at : period - set_at + reset_at);
}

Pwm::Wave Pwm::wave(Time from) const {
    Wave w;
    w.running = counting() && pwm_mode();
    if (!w.running) return w;
    w.period = mr_[0] + 1;
    w.tick = counter_.pclk_period() * (uint64_t(counter_.prescale()) + 1);
    const uint64_t k0 = counter_.ticks(from);
    const uint64_t k = counter_.tc_at(k0) == 0 ? k0 : counter_.next_match(0, k0);
    if (k == MatchCounter::kNoTick) {
        w.running = false;
        return w;
    }
    w.first_period = counter_.tick_time(k);
    for (unsigned n = 1; n <= 6; ++n) {
        const uint32_t high = high_counts_in_force(n);
        w.toggles[n] = high != 0 && high < w.period;
        w.steady[n] = high != 0;
        const bool double_edge = n > 1 && (pcr_ & (1u << n));
        w.set_at[n] = double_edge ? std::min(mr_[n - 1], w.period) : 0;
        w.reset_at[n] = std::min(mr_[n], w.period);
    }
    return w;
}

Time Pwm::latch_due() const {
    if (!ler_ || !counter_.counting()) return kNever;
    const uint64_t k = counter_.next_match(mr_[0], counter_.ticks(latch_from_));
    return k == MatchCounter::kNoTick ? kNever : counter_.tick_time(k);
}

}  // namespace sim
