#include "core/pin_observer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/board.h"

namespace sim {

namespace {

// Several watchers behind the board's one pointer. Each report goes to a copy
// of the list, so a watcher that stops inside its hook does not disturb it.
class Fanout : public PinObserver {
public:
    std::vector<PinObserver*> watchers;

    void uart_char(uint32_t base, bool transmit, uint8_t byte, uint32_t lcr, Time start, Time length) override {
        for (PinObserver* o : std::vector<PinObserver*>(watchers)) o->uart_char(base, transmit, byte, lcr, start, length);
    }
    void ssp_frame(uint32_t base, const SspFrame& frame) override {
        for (PinObserver* o : std::vector<PinObserver*>(watchers)) o->ssp_frame(base, frame);
    }
    void pwm_changed(Time at) override {
        for (PinObserver* o : std::vector<PinObserver*>(watchers)) o->pwm_changed(at);
    }
};

std::unique_ptr<Fanout>& fanout_of(const Board& board) {
    static std::map<const Board*, std::unique_ptr<Fanout>> fanouts;
    return fanouts[&board];
}

}  // namespace

void watch_pins(Board& board, PinObserver& observer) {
    if (!board.pin_observer) {
        board.pin_observer = &observer;
        return;
    }
    std::unique_ptr<Fanout>& fanout = fanout_of(board);
    if (!fanout) fanout = std::make_unique<Fanout>();
    if (board.pin_observer != fanout.get()) {
        fanout->watchers = {board.pin_observer};
        board.pin_observer = fanout.get();
    }
    fanout->watchers.push_back(&observer);
}

void unwatch_pins(Board& board, PinObserver& observer) {
    if (board.pin_observer == &observer) {
        board.pin_observer = nullptr;
        return;
    }
    Fanout* fanout = fanout_of(board).get();
    if (!fanout || board.pin_observer != fanout) return;
    auto& w = fanout->watchers;
    w.erase(std::remove(w.begin(), w.end(), &observer), w.end());
    if (w.size() <= 1) board.pin_observer = w.empty() ? nullptr : w.front();
}

}  // namespace sim
