#include "core/poll.h"

#include <algorithm>

namespace sim {

bool PollWatch::closes_longer() {
    const Read& newest = h(0);
    const unsigned longest = unsigned(std::min<uint64_t>(count_ / 2, kLongestCycle));
    for (unsigned n = 2; n <= longest; ++n) {
        const Read& before = h(n);
        if (before.addr == newest.addr && before.value == newest.value && before.width == newest.width && closes(n))
            return true;
    }
    return false;
}

bool PollWatch::closes(unsigned n) {
    if (count_ < 2 * n) return false;
    const Time period = h(0).at - h(n).at;
    if (!period) return false;
    for (unsigned i = 1; i < n; ++i) {   // the newest pair matched already but for its time
        const Read &a = h(i), &b = h(i + n);
        if (a.addr != b.addr || a.width != b.width || a.value != b.value || a.at - b.at != period) return false;
    }
    return found(n, period);
}

}  // namespace sim
