#include "core/scheduler.h"

namespace sim {

Scheduler::Id Scheduler::at(Time when, std::function<void()> fn) {
    const Id id = next_id_++;
    live_.emplace(id, std::move(fn));
    heap_.push({when, seq_++, id});
    if (when < next_) next_ = when;
    return id;
}

void Scheduler::cancel(Id id) {
    if (live_.erase(id)) refresh_next();
}

void Scheduler::refresh_next() {
    while (!heap_.empty() && !live_.count(heap_.top().id)) heap_.pop();
    next_ = heap_.empty() ? kNever : heap_.top().when;
}

bool Scheduler::run_one(Time t) {
    refresh_next();
    if (heap_.empty() || heap_.top().when > t) return false;
    const Entry e = heap_.top();
    heap_.pop();
    auto it = live_.find(e.id);
    auto fn = std::move(it->second);
    live_.erase(it);
    refresh_next();
    fn();
    return true;
}

}  // namespace sim
