#include "core/poll.h"

namespace sim {

bool PollWatch::repeats(unsigned n, Time& period) const {
    if (count_ < 2 * n) return false;
    period = h(0).at - h(n).at;
    if (!period) return false;
    for (unsigned i = 0; i < n; ++i) {
        const Read &a = h(i), &b = h(i + n);
        if (a.addr != b.addr || a.width != b.width || a.value != b.value || a.at - b.at != period) return false;
    }
    return true;
}

bool PollWatch::note(uint32_t addr, unsigned width, uint32_t value, Time at) {
    ++head_;
    h(0) = Read{addr, value, width, at, 0, false};
    if (count_ < kHistory) ++count_;
    for (unsigned n = 1; n <= kLongestCycle && 2 * n <= count_; ++n) {
        const Read& before = h(n);
        if (before.addr != addr || before.value != value || before.width != width) continue;
        Time p;
        if (!repeats(n, p)) continue;
        if (n == n_ && p == period_) ++streak_;
        else {
            n_ = n;
            period_ = p;
            streak_ = 1;
        }
        return true;
    }
    streak_ = 0;
    n_ = 0;
    return false;
}

bool PollWatch::confirmed(bool with_state) const {
    if (!with_state) return streak_ > 0;
    return streak_ > n_ && h(n_).has_state && h(0).state == h(n_).state;
}

void PollWatch::skipped(uint64_t k) {
    for (Read& r : ring_) r.at += k * period_;
}

}  // namespace sim
