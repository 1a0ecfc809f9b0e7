// Virtual time and the one event queue of the board.
#pragma once
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

using Time = uint64_t;  // picoseconds since power-on

// span / period with the last quotient kept: the waits of a transfer are alike
// frame after frame, so the division is seldom made. period is never 0.
class KeptQuotient {
public:
    uint64_t of(Time span, Time period) {
        if (span != span_ || period != period_) {
            span_ = span;
            period_ = period;
            quotient_ = span / period;
        }
        return quotient_;
    }

private:
    Time span_ = 0, period_ = 1;
    uint64_t quotient_ = 0;
};

constexpr Time kPs = 1;
constexpr Time kNs = 1000;
constexpr Time kUs = 1000 * kNs;
constexpr Time kMs = 1000 * kUs;
constexpr Time kSec = 1000 * kMs;
constexpr Time kNever = ~Time(0);

// Period in picoseconds of a clock of hz, rounded to the nearest picosecond.
constexpr Time period_of(uint64_t hz) { return hz ? (kSec + hz / 2) / hz : kNever; }

class Scheduler {
public:
    using Id = uint64_t;
    using Callback = void (*)(void* context);

    Id at(Time when, std::function<void()> fn);
    // The same without a std::function: the models' per-character and per-tick events.
    Id at(Time when, Callback fn, void* context);
    void cancel(Id id);                      // cancelling a fired or unknown id is harmless
    Time next() const { return next_; }      // kNever when nothing is scheduled
    // The earlier of the next event and a time the owner gives (the board's time
    // limit and pacing point): before it, time may move with nothing to look at.
    // 0 for good once closed.
    Time horizon() const { return horizon_.load(std::memory_order_relaxed); }
    void set_cap(Time cap) {
        cap_ = cap;
        refresh_horizon();
    }
    // Safe in a signal handler: from now on every step of time looks at the owner
    // (its stop request), with no test of its own on the way.
    void close_horizon() {
        closed_ = 1;
        horizon_.store(0, std::memory_order_relaxed);
    }
    bool empty() const { return queue_.empty(); }
    // Pop and run the earliest event if it is due at or before t. Returns false when none.
    bool run_one(Time t);

private:
    // Pending events, latest first: the next one to run is at the back. A board has a
    // handful of them at a time, so a sorted array beats a heap, and a cancelled event
    // leaves it at once. Events due at the same time run in the order they were made.
    struct Pending {
        Time when;
        uint32_t slot;
    };
    // An event's function lives in a reused slot; its id is the slot's index
    // and the slot's generation, so a stale id never reaches a later event.
    struct Slot {
        std::function<void()> fn;
        Callback callback = nullptr;
        void* context = nullptr;
        uint32_t generation = 0;
        bool live = false;
    };
    static uint32_t slot_of(Id id) { return uint32_t(id); }
    static uint32_t generation_of(Id id) { return uint32_t(id >> 32); }
    bool is_live(Id id) const {
        const uint32_t i = slot_of(id);
        return i < slots_.size() && slots_[i].live && slots_[i].generation == generation_of(id);
    }
    uint32_t take_slot();
    void release(uint32_t slot);
    Id queue(Time when, uint32_t slot);
    void refresh_next() {
        next_ = queue_.empty() ? kNever : queue_.back().when;
        refresh_horizon();
    }
    // A close that comes between the store and the test is not lost: the test sees it.
    void refresh_horizon() {
        horizon_.store(std::min(next_, cap_), std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (closed_) horizon_.store(0, std::memory_order_relaxed);
    }
    std::vector<Pending> queue_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    Time next_ = kNever;
    Time cap_ = kNever;
    std::atomic<Time> horizon_{kNever};   // stored by a signal handler too
    static_assert(std::atomic<Time>::is_always_lock_free, "a signal handler stores the horizon");
    volatile std::sig_atomic_t closed_ = 0;
};

}  // namespace sim
