#include "core/scheduler.h"

namespace sim {

uint32_t Scheduler::take_slot() {
    if (free_.empty()) {
        slots_.emplace_back();
        return uint32_t(slots_.size() - 1);
    }
    const uint32_t i = free_.back();
    free_.pop_back();
    return i;
}

Scheduler::Id Scheduler::queue(Time when, uint32_t slot) {
    Slot& s = slots_[slot];
    s.live = true;
    ++s.generation;   // never 0: an id is never 0
    // After every event due at or before `when`: the newest of equal times runs last.
    size_t i = queue_.size();
    queue_.emplace_back();
    for (; i > 0 && queue_[i - 1].when <= when; --i) queue_[i] = queue_[i - 1];
    queue_[i].when = when;
    queue_[i].slot = slot;
    refresh_next();
    return Id(s.generation) << 32 | slot;
}

Scheduler::Id Scheduler::at(Time when, std::function<void()> fn) {
    const uint32_t i = take_slot();
    slots_[i].fn = std::move(fn);
    slots_[i].callback = nullptr;
    return queue(when, i);
}

Scheduler::Id Scheduler::at(Time when, Callback fn, void* context) {
    const uint32_t i = take_slot();
    slots_[i].callback = fn;
    slots_[i].context = context;
    return queue(when, i);
}

void Scheduler::release(uint32_t slot) {
    Slot& s = slots_[slot];
    s.live = false;
    if (!s.callback) s.fn = nullptr;
    free_.push_back(slot);
}

void Scheduler::cancel(Id id) {
    if (!is_live(id)) return;
    const uint32_t slot = slot_of(id);
    for (auto it = queue_.end(); it != queue_.begin();) {
        if ((--it)->slot != slot) continue;
        queue_.erase(it);
        break;
    }
    release(slot);
    refresh_next();
}

// The slot is free again before the event runs: what it schedules may reuse it.
bool Scheduler::run_one(Time t) {
    if (queue_.empty() || queue_.back().when > t) return false;
    const uint32_t slot = queue_.back().slot;
    queue_.pop_back();
    refresh_next();
    Slot& s = slots_[slot];
    if (const Callback callback = s.callback) {
        void* const context = s.context;
        release(slot);
        callback(context);
    } else {
        const std::function<void()> fn = std::move(s.fn);
        release(slot);
        fn();
    }
    return true;
}

}  // namespace sim
