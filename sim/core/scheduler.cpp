#include "core/scheduler.h"

namespace sim {

Scheduler::Id Scheduler::at(Time when, std::function<void()> fn) {
    uint32_t i;
    if (free_.empty()) {
        i = uint32_t(slots_.size());
        slots_.emplace_back();
    } else {
        i = free_.back();
        free_.pop_back();
    }
    Slot& s = slots_[i];
    s.fn = std::move(fn);
    s.live = true;
    ++s.generation;   // never 0: an id is never 0
    ++live_;
    const Id id = Id(s.generation) << 32 | i;
    heap_.push({when, seq_++, id});
    if (when < next_) next_ = when;
    return id;
}

void Scheduler::release(uint32_t slot) {
    Slot& s = slots_[slot];
    s.live = false;
    s.fn = nullptr;
    free_.push_back(slot);
    --live_;
}

void Scheduler::cancel(Id id) {
    if (!is_live(id)) return;
    release(slot_of(id));
    refresh_next();
}

void Scheduler::refresh_next() {
    while (!heap_.empty() && !is_live(heap_.top().id)) heap_.pop();
    next_ = heap_.empty() ? kNever : heap_.top().when;
}

bool Scheduler::run_one(Time t) {
    refresh_next();
    if (heap_.empty() || heap_.top().when > t) return false;
    const Entry e = heap_.top();
    heap_.pop();
    auto fn = std::move(slots_[slot_of(e.id)].fn);
    release(slot_of(e.id));
    refresh_next();
    fn();
    return true;
}

}  // namespace sim
