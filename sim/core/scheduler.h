// Virtual time and the one event queue of the board.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace sim {

using Time = uint64_t;  // picoseconds since power-on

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

    Id at(Time when, std::function<void()> fn);
    void cancel(Id id);                      // cancelling a fired or unknown id is harmless
    Time next() const { return next_; }      // kNever when nothing is scheduled
    bool empty() const { return live_ == 0; }
    // Pop and run the earliest event if it is due at or before t. Returns false when none.
    bool run_one(Time t);

private:
    struct Entry {
        Time when;
        uint64_t seq;
        Id id;
        bool operator>(const Entry& o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };
    // An event's function lives in a reused slot; its id is the slot's index
    // and the slot's generation, so a stale id never reaches a later event.
    struct Slot {
        std::function<void()> fn;
        uint32_t generation = 0;
        bool live = false;
    };
    static uint32_t slot_of(Id id) { return uint32_t(id); }
    static uint32_t generation_of(Id id) { return uint32_t(id >> 32); }
    bool is_live(Id id) const {
        const uint32_t i = slot_of(id);
        return i < slots_.size() && slots_[i].live && slots_[i].generation == generation_of(id);
    }
    void release(uint32_t slot);
    void refresh_next();
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
    uint64_t seq_ = 0;
    Time next_ = kNever;
};

}  // namespace sim
