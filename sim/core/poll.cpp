#include "core/poll.h"

namespace sim {

bool PollWatch::closes(unsigned n) {
    if (count_ < 2 * n) return false;
    const Time period = h(0).at - h(n).at;
    if (!period) return false;
    for (unsigned i = 1; i < n; ++i) {   // the newest pair matched already but for its time
        const Read &a = h(i), &b = h(i + n);
        if (a.addr != b.addr || a.width != b.width || a.value != b.value || a.at - b.at != period) return false;
    }
    if (n == n_ && period == period_) {
        ++streak_;
    } else {
        n_ = n;
        period_ = period;
        streak_ = 1;
    }
    return true;
}

}  // namespace sim
