// Nested vectored interrupt controller, SysTick and the priority registers of
// the system control block, as far as the firmware uses them.
#pragma once
#include <cstdint>
#include <vector>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

class Nvic : public RegisterDevice {
public:
    static constexpr int kIrqs = NVIC_PERIPHERAL_IRQS;
    static constexpr int kIrqBase = CORE_EXCEPTIONS;           // exception number of interrupt 0
    static constexpr int kSysTick = kIrqBase + SysTick_IRQn;   // exception number
    static constexpr unsigned kThreadPriority = 0x100;

    explicit Nvic(Board& board);
    void reset() override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;

    // Level of a peripheral's interrupt request line (kept until the model drops it).
    void set_line(int irq, bool level) {
        const uint32_t bit = 1u << (irq & 31), was = lines_[irq >> 5];
        const uint32_t now = level ? was | bit : was & ~bit;
        if (now == was) return;
        lines_[irq >> 5] = now;
        changed();
    }
    bool line(int irq) const { return (lines_[irq >> 5] >> (irq & 31)) & 1u; }
    void set_pending(int irq) {
        pend_[irq >> 5] |= 1u << (irq & 31);
        changed();
    }
    bool enabled(int irq) const { return (enabled_[irq >> 5] >> (irq & 31)) & 1u; }
    uint8_t priority_byte(int irq) const { return prio_[irq]; }

    // Cheap test: could anything be taken, ignoring PRIMASK and the running priority?
    // Kept up to date at every change (the board reads its copy at every access).
    bool anything_pending() const { return board_.interrupt_pending_; }
    // Exception number of the most urgent pending exception that may pre-empt, or -1.
    // Asked at every access while an interrupt is pending; worked out again only after a
    // change of what it depends on (lines, pending and enable bits, priorities, the active
    // exceptions, SysTick's pending bit).
    int next_to_take() const {
        if (take_stale_) {
            take_ = most_urgent();
            take_stale_ = false;
        }
        return take_;
    }
    void enter(int exception);
    void leave(int exception);
    bool in_handler() const { return board_.in_handler_; }
    int active_exception() const { return active_.empty() ? 0 : active_.back().exception; }

    // SysTick
    void systick_clock_changed();

private:
    // What next_to_take and anything_pending depend on has changed.
    void changed() {
        take_stale_ = true;
        board_.interrupt_pending_ =
            systick_pending_ || ((pend_[0] | lines_[0]) & enabled_[0]) || ((pend_[1] | lines_[1]) & enabled_[1]);
        board_.in_handler_ = !active_.empty();
    }
    int most_urgent() const;
    unsigned exception_priority(int exception) const;
    uint32_t systick_current() const;
    void systick_schedule();
    void systick_wrap();
    // Priority bytes packed four to a word, as IPRn and SHPRn hold them.
    static uint32_t pack(const uint8_t* bytes, unsigned n);
    static void unpack(uint8_t* bytes, unsigned n, uint32_t word);

    uint32_t enabled_[2] = {0, 0};
    uint32_t pend_[2] = {0, 0};
    uint32_t lines_[2] = {0, 0};
    mutable int take_ = -1;
    mutable bool take_stale_ = true;
    uint8_t prio_[kIrqs] = {};
    uint8_t shpr_[12] = {};
    struct Active { int exception; unsigned priority; };
    std::vector<Active> active_;

    uint32_t syst_csr_ = 0, syst_rvr_ = 0;
    bool systick_pending_ = false;
    Time systick_start_ = 0;     // when the counter was last loaded from RVR
    Scheduler::Id systick_event_ = 0;
};

}  // namespace sim
