// The simulated LPC1768-Mini-DK: one thread, virtual time, one event queue.
//
// The firmware reaches the board only through host_bus_read/host_bus_write,
// host_nop, host_wfi and host_set_primask. Each of those moves virtual time,
// runs the events that fell due and takes pending interrupts, as the chip does
// between instructions.
#pragma once
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/poll.h"
#include "core/scheduler.h"
#include "host_cpu.h"

namespace sim {

class Nvic;
class SysCtl;
class PinConnect;
class Gpio;
class PinObserver;

using Handler = void (*)(void);

// Counters for benchmarks and tests; models add to them.
struct Counters {
    uint64_t bus_accesses = 0;
    uint64_t nops = 0;
    uint64_t interrupts = 0;
    uint64_t spi_bytes = 0;        // bytes that crossed SSP0 (frames x frame bytes)
    uint64_t card_commands = 0;
    uint64_t sectors_read = 0;
    uint64_t sectors_written = 0;
    uint64_t polls_skipped = 0;    // register reads of poll loops that time was moved over
    Time poll_time_skipped = 0;
};

// Cost model of the host build, in processor cycles.
struct CycleCosts {
    uint32_t bus_access = 4;   // a load or store to a peripheral or memory
    uint32_t nop = 16;         // one __NOP() of a counted busy-wait loop, with its share of the loop
    uint32_t irq_entry = 12;   // exception entry and return
};

class Board {
public:
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // --- time ---
    Time now() {
        settle_nops();
        return now_;
    }
    // now() for a model's read or write during an access of the firmware: read()
    // and write() settled the busy-wait passes on entry, so there is nothing to add.
    Time access_time() const { return now_; }
    void advance_to(Time t);               // run every event up to t, then stand at t
    // Spend n cycles of the current processor clock; inline for the common case
    // of every register access, where no event falls due and nothing watches the time.
    void cpu_cycles(uint32_t n) {
        settle_nops();
        spend_cycles(n);
    }
    Time cycle_time() const { return cycle_ps_; }
    void clock_changed(uint64_t cclk_hz);  // processor clock was reprogrammed
    // Let virtual time pass with interrupts taken as they fall due, as if the
    // main flow sat in __WFI until t.
    void idle_until(Time t);
    Scheduler& scheduler() { return sched_; }

    // --- firmware side (the seam's calls, and the emulated processor's) ---
    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, uint32_t value, unsigned width);
    // The seam's register accesses are read and write of the board of the process,
    // defined with them (board.cpp): the access code is inlined into each, and
    // the board being no argument of theirs, no argument is moved on the way.
    friend uint32_t ::host_bus_read(uint32_t addr, unsigned width);
    friend void ::host_bus_write(uint32_t addr, uint32_t value, unsigned width);
    void nop();
    void wfi();
    void set_primask(bool masked);
    bool primask() const { return primask_; }

    // Interrupts: take every pending one that may pre-empt what runs now.
    void take_interrupts();
    // Interrupt delivery of a processor other than the host build's: when set, take_interrupts
    // calls it whenever an interrupt is pending instead of calling handlers itself, and the
    // processor does the exception entry at its next instruction boundary.
    std::function<void()> on_interrupt_pending;
    void set_vector_table(const Handler* table, size_t slots) { vectors_ = table; vector_slots_ = slots; }
    Handler vector(unsigned slot) const;

    // --- structure ---
    // The chip's system blocks, built with the chip (they are peripheral models, so the
    // core only holds them): clocks and power, pin functions, GPIO; `pconp` is the
    // PCONP register that gates every region mapped with a power bit.
    void attach_system(SysCtl& sysctl, PinConnect& pins, Gpio& gpio, const uint32_t& pconp);
    Bus& bus() { return bus_; }
    Nvic& nvic() { return *nvic_; }
    SysCtl& sysctl() { return *sysctl_; }
    PinConnect& pins() { return *pins_; }
    Gpio& gpio() { return *gpio_; }
    Counters& counters() {
        settle_nops();
        return counters_;
    }
    // Fixed for every board: the access path multiplies by constants.
    static constexpr CycleCosts costs{};

    // Own a model for the board's lifetime; returns it.
    template <typename T>
    T& own(std::unique_ptr<T> p) {
        T& ref = *p;
        owned_.push_back(std::move(p));
        return ref;
    }
    // First owned model of type T, or nullptr.
    template <typename T>
    T* find() {
        for (auto& d : owned_)
            if (auto* t = dynamic_cast<T*>(d.get())) return t;
        return nullptr;
    }

    // --- the front end's hooks ---
    // Called when the firmware waits for an interrupt (in __WFI) and nothing is pending.
    // Returns true when it delivered input, so the wait ends without moving time.
    std::function<bool()> on_idle;
    // on_time_limit is called once, when virtual time reaches the limit (0: none).
    // The limit and the pacing are set through the setters (the fields are views
    // to read): the board folds the limit and the next pacing point into the time
    // before which an access need not look at them.
    void set_time_limit(Time t) {
        time_limit_ = t;
        find_quiet_horizon();
    }
    const Time& time_limit = time_limit_;
    std::function<void()> on_time_limit;
    // Wall-clock pacing in terminal mode: called with the virtual time before sleeping
    // in WFI, and at least every millisecond of virtual time.
    void set_pace(std::function<void(Time)> fn) {
        pace_ = std::move(fn);
        find_quiet_horizon();
    }
    const std::function<void(Time)>& pace = pace_;
    // Who watches the pins (see core/pin_observer.h: watch_pins); null: nobody.
    PinObserver* pin_observer = nullptr;
    // Called by a signal handler (it does only what one may do safely): the board
    // calls on_stop_request at its next step of time. The request closes the
    // scheduler's horizon, so an access finds it with the one test of the time.
    void request_stop() {
        stop_requested_ = 1;
        sched_.close_horizon();
    }
    bool stop_requested() const { return stop_requested_ != 0; }
    std::function<void()> on_stop_request;

    // --- the debugger's view ---
    // What a read at addr returns, with no time passing and no model changing state
    // (Device::peek); false for an unmapped address.
    bool peek(uint32_t addr, unsigned width, uint32_t& value);
    // Address of a register of the models' tables by its chip name: the model's name and the
    // register's (SSP0DR, T3TC as TIMER3 TC, U0LSR), or the register's alone when only one
    // model has it (PCONP).
    bool find_register(const std::string& name, uint32_t& addr) const;

    // A fault stops the board: message on stderr, exit status 3 (through the handler).
    [[noreturn]] void fault(const std::string& what);
    std::function<void(const std::string&)> on_fault;

    // Warnings of models about accesses they do not know (address and value).
    void warn(const std::string& what);
    bool quiet_warnings = false;
    const char* program = "lpc1768-sim";   // prefix of the board's own messages

    // Poll loops are run forward to the time their registers change (see poll.h).
    bool skip_polls = true;
    // The processor's state as a number, for telling a poll loop from a counting
    // loop (the emulated image): 0 where the processor knows that the loop keeps
    // no count. Empty on the host build, whose waits keep none.
    std::function<uint64_t()> poll_state;
    // Something other than a read happened (a handler, a write): no loop in progress.
    void poll_disturbed() {
        polls_.disturb();
        hopeless_since_ = kNever;
    }

    // Is any model busy with something the firmware started (a transfer, a timer)?
    // Pipe mode feeds input only when the board is idle.
    std::vector<std::function<bool()>> activity;
    bool busy() const;
    // Virtual time of the main flow's last register access or busy-wait pass
    // (handlers excluded): how long the firmware has been sleeping undisturbed.
    Time last_thread_activity() {
        settle_nops();
        return activity_at_[0];
    }

    // The board of this process: the firmware's globals exist once, so does the board.
    // Never null, so an access costs no test: with no board installed it is a stand-in
    // that maps nothing, whose first fault (any access, sleep or halt) reports that
    // the firmware ran without a board.
    static Board& get() { return *current_; }
    static void install(Board* b);   // nullptr: the stand-in

private:
    struct Absent {};
    explicit Board(Absent);
    [[noreturn]] static void no_board();
    static Board absent_;
    static Board* current_;
    // No event, pacing point, time limit or stop request needs a look before t
    // (a stop request closes the horizon).
    bool quiet_until(Time t) const { return t < sched_.horizon(); }
    void find_quiet_horizon() {
        Time cap = time_limit_ ? time_limit_ : kNever;
        if (pace_) cap = std::min(cap, next_pace_);
        sched_.set_cap(cap);
    }
    // Busy-wait passes handed out ahead of time (host_cpu.h): the time of those
    // the firmware has run is added before anything looks at the board.
    void settle_nops() {
        if (nops_allowed_) settle_allowed_nops();
    }
    void settle_allowed_nops();
    // cpu_cycles for the board's own calls, which have settled the allowance on entry.
    void spend_cycles(uint32_t n) {
        const Time t = now_ + Time(n) * cycle_ps_;
        if (quiet_until(t)) now_ = t;
        else advance_to(t);
    }
    void allow_nops();
    void run_due();
    uint32_t read_pieces(uint32_t addr, unsigned width);
    void write_pieces(uint32_t addr, uint32_t value, unsigned width);
    void write_general(uint32_t addr, uint32_t value, unsigned width);
    bool powered(const Bus::Region& r) const { return bus_.powered(r); }
    // The cost and the record of one access of the firmware.
    void count_access() {
        ++counters_.bus_accesses;
        activity_at_[in_handler_] = now_;
        spend_cycles(costs.bus_access);
    }
    uint32_t access_read(uint32_t addr, unsigned width);
    uint32_t model_read(uint32_t addr, unsigned width);
    [[gnu::noinline]] uint32_t read_interrupted(uint32_t addr, unsigned width, uint32_t v);
    uint32_t noted(uint32_t addr, unsigned width, uint32_t v);
    uint32_t read_off_cache(uint32_t addr, unsigned width);
    // The messages of an access that reaches no powered model (kept off the access path).
    [[noreturn]] void unmapped(uint32_t addr, bool write, uint32_t value);
    void powered_down(const Bus::Region& r, uint32_t addr, bool write, uint32_t value);
    // The bodies of read and write, inlined into them and into the seam's.
    [[gnu::always_inline]] inline uint32_t read_access(uint32_t addr, unsigned width);
    [[gnu::always_inline]] inline void write_access(uint32_t addr, uint32_t value, unsigned width);
    // The newest read closed a cycle of polls; they return the value the firmware gets.
    [[gnu::noinline]] uint32_t read_forward(uint32_t addr, unsigned width);
    [[gnu::noinline]] uint32_t read_forward_again(uint32_t addr, unsigned width);
    bool run_forward(uint32_t addr);
    // The newest read closed a cycle of polls. True when time moved over whole
    // passes of a one-read poll on the host build: the loop's next read can be
    // made at once, for the read the firmware is making.
    bool run_poll_forward(const Bus::Region& newest);
    bool run_read_forward(uint32_t addr);
    bool skip_cycles(Time until, unsigned length);
    Time stable_until(const Bus::Region& r, uint32_t addr);
    [[noreturn]] void stuck();

    Time now_ = 0;
    volatile std::sig_atomic_t stop_requested_ = 0;
    uint32_t nops_allowed_ = 0;      // the allowance last handed out
    Time nop_pass_time_ = 0;         // and the time of one pass then
    bool nops_in_handler_ = false;   // whether it was handed out inside a handler
    Counters counters_;
    Time time_limit_ = 0;
    std::function<void(Time)> pace_;
    Time next_pace_ = 0;
    // The last access or busy-wait pass of the main flow [0] and of a handler [1]:
    // stored by whether a handler runs, with no test on the access path.
    Time activity_at_[2] = {0, 0};
    Time cycle_ps_ = 250000;     // 4 MHz internal RC oscillator after reset
    Scheduler sched_;
    Bus bus_;
    bool primask_ = false;
    // Kept by the interrupt controller at each change: read at every access.
    bool interrupt_pending_ = false;   // Nvic::anything_pending
    bool in_handler_ = false;          // Nvic::in_handler
    bool in_events_ = false;
    const Handler* vectors_ = nullptr;
    size_t vector_slots_ = 0;
    std::vector<std::unique_ptr<Device>> owned_;
    Nvic* nvic_ = nullptr;
    SysCtl* sysctl_ = nullptr;
    PinConnect* pins_ = nullptr;
    Gpio* gpio_ = nullptr;
    std::set<std::string> warned_;   // each warning is printed once per board
    PollWatch polls_;
    Time hopeless_since_ = kNever;   // start of a poll of registers that nothing will change
    KeptQuotient skip_passes_;   // skip_cycles' division
    friend class Nvic;
};

}  // namespace sim
