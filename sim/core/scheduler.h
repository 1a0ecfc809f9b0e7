// Virtual time and the one event queue of the board.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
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
    bool empty() const { return live_.empty(); }
    // Pop and run the earliest event if it is due at or before t. Returns false when none.
    bool run_one(Time t);

private:
    struct Entry {
        Time when;
        uint64_t seq;
        Id id;
        bool operator>(const Entry& o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };
    void refresh_next();
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
    std::unordered_map<Id, std::function<void()>> live_;
    uint64_t seq_ = 0;
    Id next_id_ = 1;
    Time next_ = kNever;
};

}  // namespace sim
