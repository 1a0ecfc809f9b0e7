#include "periph/timer.h"

#include <algorithm>
#include <cstdio>

#include "core/nvic.h"
#include "periph/sysctl.h"

namespace sim {

// ---- MatchCounter -----------------------------------------------------------

void MatchCounter::run(Time now, bool on, Time pclk_period) {
    rebase(now);
    counting_ = on && pclk_period != kNever;
    t0_ = now;
    period_ = pclk_period;
}

uint64_t MatchCounter::ticks(Time now) const {
    if (!counting_ || now < t0_) return 0;
    const uint64_t cycles = (now - t0_) / period_;
    return (cycles + pc0_) / (uint64_t(pr_) + 1);
}

uint32_t MatchCounter::pc(Time now) const {
    if (!counting_ || now < t0_) return pc0_;
    const uint64_t cycles = (now - t0_) / period_;
    return uint32_t((cycles + pc0_) % (uint64_t(pr_) + 1));
}

Time MatchCounter::tick_time(uint64_t k) const {
    if (k == 0) return t0_;
    return t0_ + (k * (uint64_t(pr_) + 1) - pc0_) * period_;
}

void MatchCounter::rebase(Time now) {
    if (!counting_ || now < t0_) return;
    const uint64_t cycles = (now - t0_) / period_, total = cycles + pc0_;
    const uint64_t k = total / (uint64_t(pr_) + 1);
    tc0_ = tc_at(k);
    if (k) reset_next_ = false;
    pc0_ = uint32_t(total % (uint64_t(pr_) + 1));
    t0_ += cycles * period_;  // stay on the peripheral clock's edges
    refresh();
}

void MatchCounter::rebase_at_tick(uint64_t k) {
    if (!counting_ || k == 0) return;
    const uint32_t tc = tc_at(k);
    t0_ = tick_time(k);
    tc0_ = tc;
    pc0_ = 0;
    reset_next_ = false;
    refresh();
}

void MatchCounter::rebase_at_match(uint64_t k, bool reset) {
    rebase_at_tick(k);
    reset_next_ = reset;
    refresh();
}

uint32_t MatchCounter::tc_at(uint64_t k) const {
    if (first_reset_ == kNoTick || k <= first_reset_) return uint32_t(tc0_ + k);
    return uint32_t((k - first_reset_ - 1) % cycle_);
}

uint64_t MatchCounter::next_match(uint32_t v, uint64_t after) const {
    constexpr uint64_t kWrap = uint64_t(1) << 32;
    const uint64_t k0 = uint32_t(v - tc0_);  // ticks until TC counts up to v
    if (first_reset_ == kNoTick) return k0 > after ? k0 : k0 + ((after - k0) / kWrap + 1) * kWrap;
    if (k0 <= first_reset_ && k0 > after) return k0;
    if (v >= cycle_) return kNoTick;  // beyond the reset value: never reached once it resets
    const uint64_t base = first_reset_ + 1 + v;
    return base > after ? base : base + ((after - base) / cycle_ + 1) * cycle_;
}

void MatchCounter::refresh() {
    first_reset_ = kNoTick;
    if (reset_next_) {
        first_reset_ = 0;
        cycle_ = uint64_t(1) << 32;
        for (uint32_t r : resets_) cycle_ = std::min<uint64_t>(cycle_, uint64_t(r) + 1);
        return;
    }
    if (resets_.empty()) return;
    uint64_t d = kNoTick;
    uint32_t smallest = ~0u;
    for (uint32_t r : resets_) {
        d = std::min<uint64_t>(d, uint32_t(r - tc0_));
        smallest = std::min(smallest, r);
    }
    first_reset_ = d;
    cycle_ = uint64_t(smallest) + 1;
}

// ---- CounterBlock -----------------------------------------------------------

CounterBlock::CounterBlock(Board& board, const LpcBlock& block, unsigned channels, std::vector<unsigned> ir_bits,
                           uint32_t tcr_mask)
    : RegisterDevice(board, block.name, block.base),
      block_(block),
      channels_(channels),
      ir_bits_(std::move(ir_bits)),
      tcr_mask_(tcr_mask) {
    using namespace lpc17xx::tim;
    uint32_t ir_mask = 0x30u;  // CR0, CR1
    for (unsigned b : ir_bits_) ir_mask |= 1u << b;
    reg(IR, "IR", [this] { return ir_; },
        [this, ir_mask](uint32_t v) {
            ir_ &= ~(v & ir_mask);  // a one clears the flag
            update_line();
        },
        [this] {
            board_.scheduler().cancel(event_);
            event_ = 0;
            counter_ = MatchCounter{};
            ir_ = mcr_ = ctcr_ = ccr_ = tcr_ = cr_[0] = cr_[1] = 0;
            for (auto& m : mr_) m = 0;
            update_line();
        });
    reg(TCR, "TCR", [this] { return tcr_; }, [this](uint32_t v) { write_tcr(v & tcr_mask_); });
    reg(TC, "TC", [this] { return tc(); },
        [this](uint32_t v) {
            sync();
            counter_.rebase(board_.now());
            counter_.set(v, counter_.pc(board_.now()));
            matches_changed();
        },
        {}, [this] { return tc(); });
    reg(PR, "PR", [this] { return counter_.prescale(); },
        [this](uint32_t v) {
            sync();
            counter_.rebase(board_.now());
            counter_.set_prescale(v);
            reschedule();
        },
        {}, [this] { return counter_.prescale(); });
    reg(PC, "PC", [this] { sync(); return counter_.pc(board_.now()); },
        [this](uint32_t v) {
            sync();
            counter_.rebase(board_.now());
            counter_.set(counter_.tc(board_.now()), std::min(v, counter_.prescale()));
            reschedule();
        },
        {}, [this] { sync(); return counter_.pc(board_.now()); });
    const uint32_t mcr_mask = (1u << (3 * channels_)) - 1u;
    reg(MCR, "MCR", [this] { return mcr_; },
        [this, mcr_mask](uint32_t v) {
            sync();
            counter_.rebase(board_.now());
            mcr_ = v & mcr_mask;
            matches_changed();
        },
        {}, [this] { return mcr_; });
    reg(CCR, "CCR", &ccr_, 0, 0x3Fu);
    reg(CAPTURE0, "CR0", [this] { return cr_[0]; }, {});
    reg(CAPTURE1, "CR1", [this] { return cr_[1]; }, {});
    reg(CTCR, "CTCR", [this] { return ctcr_; },
        [this](uint32_t v) {
            ctcr_ = v & 0xFu;
            if (ctcr_ & 3u) board_.warn(std::string(RegisterDevice::name()) + ": counter mode (CTCR) not modelled");
        });
}

uint64_t CounterBlock::pclk_hz() const { return board_.sysctl().pclk_hz(block_.pclk); }

void CounterBlock::write_tcr(uint32_t v) {
    sync();
    const Time now = board_.now();
    tcr_ = v;
    const bool reset = v & 2u, enable = v & 1u;
    counter_.run(now, false, kNever);
    if (reset) counter_.set(0, 0);  // held at zero while the reset bit is set
    counter_.run(now, enable && !reset, period_of(pclk_hz()));
    tcr_written();
    matches_changed();
}

void CounterBlock::set_match(unsigned ch, uint32_t v) {
    counter_.rebase(board_.now());
    mr_[ch] = v;
    matches_changed();
}

void CounterBlock::matches_changed() {
    std::vector<uint32_t> resets;
    for (unsigned ch = 0; ch < channels_; ++ch)
        if (mcr_ & (2u << (3 * ch))) resets.push_back(mr_[ch]);
    counter_.set_resets(resets);
    reschedule();
}

void CounterBlock::reschedule() {
    board_.scheduler().cancel(event_);
    event_ = 0;
    if (!counter_.counting()) return;
    const uint64_t after = counter_.ticks(board_.now());
    uint64_t best = MatchCounter::kNoTick;
    for (unsigned ch = 0; ch < channels_; ++ch)
        if (mcr_ & (5u << (3 * ch))) best = std::min(best, counter_.next_match(mr_[ch], after));
    if (best == MatchCounter::kNoTick) return;
    event_ = board_.scheduler().at(counter_.tick_time(best), [this] {
        event_ = 0;
        fire();
    });
}

void CounterBlock::fire() {
    if (block_.pconp && !(board_.sysctl().pconp() & block_.pconp)) return;  // no clock: no matches
    sync();
    const Time now = board_.now();
    const uint32_t tc = counter_.tc(now);
    std::vector<unsigned> matched;
    bool stop = false, stop_reset = false;
    for (unsigned ch = 0; ch < channels_; ++ch) {
        const uint32_t act = (mcr_ >> (3 * ch)) & 7u;
        if (!(act & 5u) || mr_[ch] != tc) continue;
        matched.push_back(ch);
        if (act & 1u) ir_ |= 1u << ir_bits_[ch];
        if (act & 4u) {
            stop = true;
            stop_reset |= act & 2u;
        }
    }
    if (stop) {
        counter_.run(now, false, kNever);
        if (stop_reset) counter_.set(0, 0);
        tcr_ &= ~1u;
    }
    for (unsigned ch : matched)
        for (auto& fn : on_match) fn(ch);
    update_line();
    reschedule();
}

void CounterBlock::update_line() { board_.nvic().set_line(block_.irq, ir_ != 0); }

// ---- Timer ------------------------------------------------------------------

Timer::Timer(Board& board, const LpcBlock& block) : CounterBlock(board, block, 4, {0, 1, 2, 3}, 3u) {
    using namespace lpc17xx::tim;
    static const char* kMr[4] = {"MR0", "MR1", "MR2", "MR3"};
    for (unsigned ch = 0; ch < 4; ++ch)
        reg(MR0 + 4 * ch, kMr[ch], [this, ch] { return mr_[ch]; }, [this, ch](uint32_t v) { set_match(ch, v); }, {},
            [this, ch] { return mr_[ch]; });
    reg(EMR, "EMR", &emr_, 0, 0xFFFu);
    board.activity.push_back([this] { return interrupting(); });
    reset();
}

}  // namespace sim
