// The LPC17xx timer counter, shared by TIMER0..3 and PWM1, and the TIMER3 model.
//
// Nothing is stepped: TC and PC follow from virtual time, and only the next
// match that raises an interrupt or stops the counter is scheduled, as one
// event. A block that only resets on a match (PWM1 at its carrier) costs no
// events at all. The peripheral clock is taken from PCLKSEL when the counter
// starts (TCR); a later change of PCLKSEL or of the processor clock is not
// followed while it runs.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

// TC and PC of a running counter as a function of time. A tick is one TC
// increment, every PR + 1 peripheral clocks. Tick 0 is the anchor (TC = tc0,
// PC = pc0 at time t0). A match with reset takes TC to 0 on the tick after TC
// equalled the match value.
class MatchCounter {
public:
    static constexpr uint64_t kNoTick = ~uint64_t(0);

    bool counting() const { return counting_; }
    // Start (or stop) counting at now; TC and PC keep their values.
    void run(Time now, bool on, Time pclk_period);
    // Move the anchor to now, or to tick k of the current trajectory (k may lie
    // in the past), keeping TC and PC; needed before any setting changes.
    void rebase(Time now);
    void rebase_at_tick(uint64_t k);
    // Anchor at match tick k; with `reset`, TC goes to 0 on the next tick
    // whatever the match values are by then (they may change at this match).
    void rebase_at_match(uint64_t k, bool reset);
    void set(uint32_t tc, uint32_t pc) { tc0_ = tc; pc0_ = pc; refresh(); }
    void set_prescale(uint32_t pr) { pr_ = pr; if (pc0_ > pr_) pc0_ = 0; }
    // Values of the match registers whose match resets TC (rebase first).
    void set_resets(const std::vector<uint32_t>& values) { resets_ = values; refresh(); }

    uint64_t ticks(Time now) const;          // whole ticks since the anchor
    Time tick_time(uint64_t k) const;        // when tick k happens
    uint32_t tc_at(uint64_t k) const;        // TC after tick k
    uint32_t tc(Time now) const { return tc_at(ticks(now)); }
    uint32_t pc(Time now) const;
    // First tick after `after` at which TC equals v, or kNoTick.
    uint64_t next_match(uint32_t v, uint64_t after) const;
    uint32_t prescale() const { return pr_; }
    Time pclk_period() const { return period_; }

private:
    void refresh();

    bool counting_ = false;
    Time t0_ = 0;
    Time period_ = 0;
    uint32_t tc0_ = 0, pc0_ = 0, pr_ = 0;
    std::vector<uint32_t> resets_;
    bool reset_next_ = false;         // the anchor is a match that resets on tick 1
    uint64_t first_reset_ = kNoTick;  // tick at which TC first equals a reset value
    uint64_t cycle_ = 0;              // ticks per period once reset: smallest reset value + 1
};

// Registers and behaviour common to the timers and PWM1: IR, TCR, TC, PR, PC,
// MCR, the match registers that the counter compares with, CTCR and the
// capture registers (held, never captured: no capture pins are modelled).
class CounterBlock : public RegisterDevice {
public:
    // A match event: channel, after the flags are set and before the interrupt is taken.
    std::vector<std::function<void(unsigned)>> on_match;

    bool counting() const { return counter_.counting(); }
    uint32_t match(unsigned ch) const { return mr_[ch]; }
    uint32_t mcr() const { return mcr_; }
    uint32_t prescale() const { return counter_.prescale(); }
    uint64_t pclk_hz() const;
    uint32_t tc() { sync(); return counter_.tc(board_.now()); }

protected:
    CounterBlock(Board& board, const LpcBlock& block, unsigned channels, std::vector<unsigned> ir_bits,
                 uint32_t tcr_mask);
    // A match register written straight into the compare value (rebases the counter).
    void set_match(unsigned ch, uint32_t v);
    // Brings lazily kept state up to now; PWM1 latches its shadow registers here.
    virtual void sync() {}
    virtual void tcr_written() {}
    // Match values changed (rebase first): new resets and the next event.
    void matches_changed();
    void reschedule();
    uint32_t tcr_ = 0;
    uint32_t mr_[7] = {};   // the values the counter compares with
    MatchCounter counter_;

private:
    void write_tcr(uint32_t v);
    void fire();
    void update_line();

    const LpcBlock& block_;
    unsigned channels_;
    std::vector<unsigned> ir_bits_;
    uint32_t tcr_mask_;
    uint32_t ir_ = 0, mcr_ = 0, ctcr_ = 0, ccr_ = 0, cr_[2] = {};
    Scheduler::Id event_ = 0;
};

// TIMER0..3; the board uses TIMER3 for the sound sampling rate.
class Timer : public CounterBlock {
public:
    Timer(Board& board, const LpcBlock& block);
    // Does the counter run with a match interrupt enabled?
    bool interrupting() const { return counting() && (mcr() & kMatchInterrupts); }
    static constexpr uint32_t kMatchInterrupts = 0x249;  // MR0I..MR3I

private:
    uint32_t emr_ = 0;
};

}  // namespace sim
