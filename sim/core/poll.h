// Polls that cost nothing.
//
// A wait such as `while (!(SSP0SR & RNE)) {}` reads the same registers over and
// over, each pass costing the same virtual time, until a model changes what
// they read. When the last reads repeat a cycle of one to four reads with the
// same values and the same period, and every model in the cycle promises its
// value until a known time, the watch tells the board how many whole cycles
// lie before that time (or the next event, time limit or pacing point): the
// board moves time over them at once. Every read at or after the change is
// made for real, so the loop ends at the first poll on or after it, as on the
// chip.
//
// What the watch cannot see: memory the loop reads or writes. An interrupt
// handler that changes memory is a disturbance (its entry and return reset the
// watch), and so is every write, busy-wait pass and sleep. A loop that counts
// its own passes in a register is told apart on the emulated image by the
// processor's registers (the state fingerprint); the host build's waits have
// no such counters (their time-outs are counted by the tick).
#pragma once
#include <cstdint>

#include "core/scheduler.h"

namespace sim {

class PollWatch {
public:
    static constexpr unsigned kLongestCycle = 4;

    // One read the firmware made, at virtual time `at`. True when it closes a
    // cycle: the board then gives the processor's state for it (set_state).
    // Inline: every register read passes here, and most are turned away after
    // a comparison or two.
    bool note(uint32_t addr, unsigned width, uint32_t value, Time at) {
        const unsigned before = head_;
        const unsigned head = (before + 1) % kHistory;
        head_ = head;
        addr_[head] = addr;
        value_[head] = value;
        at_[head] = at - skipped_time_;
        width_[head] = uint8_t(width);
        has_state_[head] = false;
        ++count_;
        // A cycle of one read, the common poll, is looked for here; longer ones out of line.
        if (count_ >= 2 && addr_[before] == addr && value_[before] == value && width_[before] == width &&
            closes_one(at_[head] - at_[before]))
            return true;
        if (count_ >= 4 && may_close_longer(addr) && closes_longer()) return true;
        streak_ = 0;
        n_ = 0;
        return false;
    }
    // A fingerprint of the processor's state at the newest read (0 on the host build).
    void set_state(uint64_t state) {
        state_[head_] = state;
        has_state_[head_] = true;
    }
    // With the processor's state known: the cycle has repeated once more since
    // it first closed, and that state is the same as one cycle ago. Without it
    // (the host build, where time moves only at accesses): the cycle has closed.
    bool confirmed(bool with_state) const {
        if (!with_state) return streak_ > 0;
        return streak_ > n_ && has_state_[slot(n_)] && state_[head_] == state_[slot(n_)];
    }
    void disturb() { count_ = 0; streak_ = 0; }
    // The confirmed cycle: its length in reads, its period, its i-th newest address.
    unsigned length() const { return n_; }
    Time period() const { return period_; }
    uint32_t address(unsigned i) const { return addr_[slot(i)]; }
    uint32_t newest_value() const { return value_[head_]; }
    // k whole cycles were skipped: the history's times move with them.
    void skipped(uint64_t k) { skipped_time_ += k * period_; }

private:
    static constexpr unsigned kHistory = 2 * kLongestCycle;
    // The history's slot of the i-th newest read.
    unsigned slot(unsigned i) const { return (head_ - i) % kHistory; }
    // The newest read matches the one n before it: do the last 2n reads repeat
    // a cycle of n with one period? Keeps the streak of the cycle found.
    bool closes(unsigned n);
    bool closes_one(Time period) { return period && found(1, period); }
    bool closes_longer();   // the cycles of two reads and more
    // Does any longer cycle the history holds end with a read of addr? (count_ >= 4)
    bool may_close_longer(uint32_t addr) const {
        return addr_[slot(2)] == addr ||
               (count_ >= 6 && (addr_[slot(3)] == addr || (count_ >= 8 && addr_[slot(4)] == addr)));
    }
    // A cycle of n reads with this period closed: the streak goes on or starts.
    bool found(unsigned n, Time period) {
        if (n == n_ && period == period_) {
            ++streak_;
        } else {
            n_ = n;
            period_ = period;
            streak_ = 1;
        }
        return true;
    }

    // The last reads, one array a field, so that a slot is reached by the addressing
    // of each access with no arithmetic of its own. Times are less the time skipped
    // before them: only differences are compared.
    uint32_t addr_[kHistory] = {};
    uint32_t value_[kHistory] = {};
    Time at_[kHistory] = {};
    uint64_t state_[kHistory] = {};      // valid while has_state_
    uint8_t width_[kHistory] = {};
    bool has_state_[kHistory] = {};
    unsigned head_ = 0;                  // the newest read's slot
    uint64_t count_ = 0;     // reads since the last disturbance
    unsigned streak_ = 0;    // consecutive reads that closed the same cycle
    unsigned n_ = 0;
    Time period_ = 0;
    Time skipped_time_ = 0;   // all the time moved over so far
};

}  // namespace sim
