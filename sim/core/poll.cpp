#include "core/poll.h"

#include <algorithm>

namespace sim {

bool PollWatch::closes_longer() {
    const unsigned newest = head_;
    const unsigned longest = unsigned(std::min<uint64_t>(count_ / 2, kLongestCycle));
    for (unsigned n = 2; n <= longest; ++n) {
        const unsigned before = slot(n);
        if (addr_[before] == addr_[newest] && value_[before] == value_[newest] && width_[before] == width_[newest] &&
            closes(n))
            return true;
    }
    return false;
}

bool PollWatch::closes(unsigned n) {
    if (count_ < 2 * n) return false;
    const Time period = at_[head_] - at_[slot(n)];
    if (!period) return false;
    for (unsigned i = 1; i < n; ++i) {   // the newest pair matched already but for its time
        const unsigned a = slot(i), b = slot(i + n);
        if (addr_[a] != addr_[b] || width_[a] != width_[b] || value_[a] != value_[b] || at_[a] - at_[b] != period)
            return false;
    }
    return found(n, period);
}

}  // namespace sim
