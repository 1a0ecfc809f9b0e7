// PWM1: the timer counter of the LPC17xx timers with seven match registers,
// PWM mode, shadow match registers latched through LER at the start of the
// next period, and the six outputs with their edge modes and enables (PCR).
//
// The latch is kept lazily: a write to LER notes the match-0 tick that ends
// the current period, and the shadow values take over when anything next looks
// at the block, so the 390 kHz carrier costs no events.
#pragma once
#include <cstdint>

#include "periph/timer.h"

namespace sim {

class Pwm : public CounterBlock {
public:
    explicit Pwm(Board& board);

    // Counts of the period that output PWM1.n (1..6) is high, and the period
    // length in counts (MR0 + 1), with the match values in force now. An output
    // that is disabled in PCR, or a block not running in PWM mode, is low.
    uint32_t high_counts(unsigned n);
    // The same with the match values in force, without latching first.
    uint32_t high_counts_in_force(unsigned n) const;
    uint32_t period_counts();
    // The match value in force now (after any due latch) and the last one written.
    uint32_t active(unsigned ch) { sync(); return mr_[ch]; }
    uint32_t shadow(unsigned ch) const { return shadow_[ch]; }
    bool pwm_mode() const { return tcr_ & 8u; }  // TCR bit 3: PWM enable

    // The outputs' waveform in force now, for a pin watcher: periods of
    // `period` counts of `tick` each, the first starting at `first_period`
    // (the first counter reset at or after the time asked); output n rises
    // `set_at[n]` counts into a period and falls `reset_at[n]` counts into it.
    // An output that does not toggle is held at `steady[n]`.
    struct Wave {
        bool running = false;
        Time first_period = 0, tick = 0;
        uint32_t period = 0;
        uint32_t set_at[7] = {}, reset_at[7] = {};
        bool toggles[7] = {}, steady[7] = {};
    };
    Wave wave(Time from) const;
    // When the pending LER latch takes over (kNever when none is pending): the
    // waveform is known up to there without looking at the block again.
    Time latch_due() const;

private:
    void sync() override;
    void tcr_written() override;
    void write_match(unsigned ch, uint32_t v);
    void write_ler(uint32_t v);
    void waveform_changed(Time at);

    uint32_t shadow_[7] = {};
    uint32_t ler_ = 0, pcr_ = 0;
    Time latch_from_ = 0;  // no match 0 due for the latch happened up to here
};

}  // namespace sim
