#include "core/board.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "core/nvic.h"
#include "host_cpu.h"

namespace sim {

void Board::no_board() {
    std::fprintf(stderr, "lpc1768-sim: firmware ran without a board\n");
    std::exit(3);
}

Board::Board(Absent) {
    on_fault = [](const std::string&) { no_board(); };
}

Board Board::absent_{Absent{}};
Board* Board::current_ = &Board::absent_;

void Board::install(Board* b) {
    current_->settle_nops();
    current_ = b ? b : &absent_;
}

Board::Board() {
    nvic_ = &own(std::make_unique<Nvic>(*this));
    bus_.map(LPC_SCS_BASE, LPC_SCS_SIZE, *nvic_);
}

void Board::attach_system(SysCtl& sysctl, PinConnect& pins, Gpio& gpio, const uint32_t& pconp) {
    sysctl_ = &sysctl;
    pins_ = &pins;
    gpio_ = &gpio;
    bus_.set_power(pconp);
}

Board::~Board() {
    settle_nops();
    if (current_ == this) current_ = &absent_;
}

Handler Board::vector(unsigned slot) const { return slot < vector_slots_ ? vectors_[slot] : nullptr; }

void Board::advance_to(Time t) {
    settle_nops();
    while (sched_.next() <= t) {
        if (sched_.next() > now_) now_ = sched_.next();
        sched_.run_one(now_);
    }
    if (t > now_) now_ = t;
    // The front end's calls may change what the firmware sees next: no poll
    // runs forward over them.
    if (pace_ && now_ >= next_pace_) {
        next_pace_ = now_ + kMs;
        find_quiet_horizon();
        polls_.disturb();
        pace_(now_);
    }
    if (time_limit_ && now_ >= time_limit_ && on_time_limit) {
        set_time_limit(0);
        polls_.disturb();
        on_time_limit();
    }
    if (stop_requested_ && on_stop_request) {
        polls_.disturb();
        on_stop_request();
    }
}

void Board::clock_changed(uint64_t cclk_hz) {
    settle_nops();
    cycle_ps_ = period_of(cclk_hz);
    nvic_->systick_clock_changed();
}

void Board::idle_until(Time t) {
    settle_nops();
    while (now_ < t) {
        const Time next = sched_.next();
        advance_to(next < t ? next : t);
        take_interrupts();
    }
}

namespace {

// Widths are powers of two: a byte is never unaligned.
bool unaligned(uint32_t addr, unsigned width) { return __builtin_expect((addr & (width - 1)) != 0, 0); }

}  // namespace

// The Cortex-M3 bus interfaces turn an unaligned access into aligned ones, each a transfer
// of its own, so a piece past the end of a memory faults at its own address, as on the
// chip. The pieces are the ones the emulated core makes, so that both simulators reach
// the models with the same accesses: a load reads the two aligned items that hold it, a
// store writes its bytes in order.
uint32_t Board::read_pieces(uint32_t addr, unsigned width) {
    const uint32_t first = addr & ~(width - 1), shift = (addr - first) * 8;
    const uint64_t low = read(first, width);
    const uint64_t both = low | uint64_t(read(first + width, width)) << (8 * width);
    return uint32_t((both >> shift) & ((uint64_t(1) << (8 * width)) - 1));
}

void Board::write_pieces(uint32_t addr, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) write(addr + i, (value >> (8 * i)) & 0xFFu, 1);
}

void Board::unmapped(uint32_t addr, bool write, uint32_t value) {
    char buf[96];
    if (write) std::snprintf(buf, sizeof buf, "bus fault: write of unmapped address 0x%08X (value 0x%08X)", addr, value);
    else std::snprintf(buf, sizeof buf, "bus fault: read of unmapped address 0x%08X", addr);
    fault(buf);
}

void Board::powered_down(const Bus::Region& r, uint32_t addr, bool write, uint32_t value) {
    char buf[112];
    if (write) std::snprintf(buf, sizeof buf, "%s: write at 0x%08X = 0x%08X while powered down", r.device->name(), addr, value);
    else std::snprintf(buf, sizeof buf, "%s: read at 0x%08X while powered down", r.device->name(), addr);
    warn(buf);
}

// One read as the processor makes it: its cost, the model's answer, then the
// interrupts that became pending. The model is looked up once the cost is spent:
// the events run meanwhile may have powered it down.
inline uint32_t Board::access_read(uint32_t addr, unsigned width) {
    const uint32_t v = model_read(addr, width);
    if (interrupt_pending_) take_interrupts();   // the common case costs no call
    return v;
}

// access_read up to the model's answer.
inline uint32_t Board::model_read(uint32_t addr, unsigned width) {
    count_access();
    if (__builtin_expect(bus_.keeps(addr), 1)) {   // a powered model: the bus keeps no other
        const Bus::Region& r = bus_.kept();
        return r.device->read(addr - r.base, width);
    }
    return read_off_cache(addr, width);
}

// The model of a page the bus does not keep: an unmapped address faults, and a
// powered-down model reads 0 with a warning.
uint32_t Board::read_off_cache(uint32_t addr, unsigned width) {
    const Bus::Region* r = bus_.find(addr);
    if (!r) unmapped(addr, false, 0);
    if (!powered(*r)) {
        powered_down(*r, addr, false, 0);
        return 0;
    }
    return r->device->read(addr - r->base, width);
}

namespace {
// A poll of registers that nothing will ever change, going on this long with
// no interrupt taken, cannot end: longer than any time-out the firmware counts.
constexpr Time kHopeless = 10 * kSec;
}  // namespace

Time Board::stable_until(const Bus::Region& r, uint32_t addr) {
    if (!powered(r)) return kNever;  // reads 0 until powered
    return r.device->stable_until(addr - r.base);
}

// Time stands at the newest read of a confirmed cycle of `length` reads whose
// registers hold until `until`: move it over the whole cycles that end before
// then. False when there are none (or the cycle is to be made for real).
inline bool Board::skip_cycles(Time until, unsigned length) {
    if (until <= now_) return false;
    const bool forever = until == kNever;
    until = std::min(until, sched_.horizon());
    if (forever && !pace_ && !time_limit_) {
        if (until == kNever) stuck();
        if (hopeless_since_ == kNever) hopeless_since_ = now_;
        else if (now_ - hopeless_since_ >= kHopeless) stuck();
    }
    // Every skipped read lies before `until`; the first read at or after it is made.
    const Time period = polls_.period();
    if (until == kNever || until <= now_ + period) return false;
    const uint64_t k = skip_passes_.of(until - now_ - 1, period);
    now_ += k * period;
    polls_.skipped(k);
    counters_.polls_skipped += k * length;
    counters_.bus_accesses += k * length;
    counters_.poll_time_skipped += k * period;
    return true;
}

// run_poll_forward for the host build's common poll, a cycle of one read (the
// newest, of addr), with no processor state to confirm.
inline bool Board::run_read_forward(uint32_t addr) {
    if (interrupt_pending_ && nvic_->next_to_take() >= 0) return false;
    // The region just read is the kept one, powered, unless it is off the cache.
    Time until;
    if (__builtin_expect(bus_.keeps(addr), 1)) {
        const Bus::Region& r = bus_.kept();
        until = r.device->stable_until(addr - r.base);
    } else {
        until = stable_until(*bus_.find(addr), addr);   // mapped: the read did not fault
    }
    return skip_cycles(until, 1) && !on_interrupt_pending;
}

uint32_t Board::read(uint32_t addr, unsigned width) { return read_access(addr, width); }

// No value is held in a register across a call once the model has answered:
// the interrupts go out of line, and the value is read back from the poll watch.
inline uint32_t Board::read_access(uint32_t addr, unsigned width) {
    settle_nops();
    if (unaligned(addr, width)) return read_pieces(addr, width);
    const uint32_t v = model_read(addr, width);
    if (__builtin_expect(interrupt_pending_, 0)) return read_interrupted(addr, width, v);
    return noted(addr, width, v);
}

uint32_t Board::read_interrupted(uint32_t addr, unsigned width, uint32_t v) {
    take_interrupts();
    return noted(addr, width, v);
}

// The read, which read v, passes the poll watch.
inline uint32_t Board::noted(uint32_t addr, unsigned width, uint32_t v) {
    if (polls_.note(addr, width, v, now_)) return read_forward(addr, width);
    hopeless_since_ = kNever;
    return polls_.newest_value();   // v
}

// The newest read closed a cycle of polls. A poll of one register
// run forward: the read at the change is made now and its value is the one the
// firmware gets. The passes in between are pure, so the firmware cannot tell;
// every read it acts on keeps its time and count. Out of line: the read that
// closes no cycle keeps no registers for this. Most polls end at the change:
// this is one run with no loop, whose invariants would want registers of their own.
uint32_t Board::read_forward(uint32_t addr, unsigned width) {
    // skip_polls is looked at here: most reads close no cycle.
    if (!skip_polls || !run_forward(addr)) return polls_.newest_value();
    const uint32_t v = access_read(addr, width);   // the read at the change
    if (__builtin_expect(polls_.note(addr, width, v, now_), 0)) return read_forward_again(addr, width);
    hopeless_since_ = kNever;
    return polls_.newest_value();   // v, with no register kept for it across the watch's calls
}

// The read at the change closed the cycle again (the change was another register's,
// or an event's): the runs go on until one ends it.
uint32_t Board::read_forward_again(uint32_t addr, unsigned width) {
    for (;;) {
        if (!run_forward(addr)) return polls_.newest_value();
        const uint32_t v = access_read(addr, width);
        if (!polls_.note(addr, width, v, now_)) break;
    }
    hopeless_since_ = kNever;
    return polls_.newest_value();
}

// Time moved over the passes of the cycle just closed (false: none, or they are to be made).
inline bool Board::run_forward(uint32_t addr) {
    if (polls_.length() == 1 && !poll_state) return run_read_forward(addr);
    return run_poll_forward(*bus_.find(addr));   // mapped: the read did not fault
}

bool Board::run_poll_forward(const Bus::Region& newest) {
    // On the host build time moves only at accesses: a closed cycle is a poll.
    if (poll_state) {
        const uint64_t state = poll_state();
        polls_.set_state(state);
        if (!polls_.confirmed(state != 0)) return false;
    }
    // A pending interrupt that may be taken ends the loop (the emulated image takes it at the block's end).
    if (interrupt_pending_ && nvic_->next_to_take() >= 0) return false;
    // The newest read's region is at hand; the cycle's other reads were of mapped addresses too.
    const unsigned length = polls_.length();
    Time until = stable_until(newest, polls_.address(0));
    for (unsigned i = 1; i < length && until > now_; ++i) {
        const uint32_t addr = polls_.address(i);
        until = std::min(until, stable_until(*bus_.find(addr), addr));
    }
    if (!skip_cycles(until, length)) return false;
    // The emulated image runs instructions between its reads: they are its to make.
    return length == 1 && !poll_state && !on_interrupt_pending;
}

void Board::stuck() {
    std::vector<uint32_t> addrs;
    for (unsigned i = 0; i < polls_.length(); ++i) addrs.push_back(polls_.address(i));
    std::sort(addrs.begin(), addrs.end());
    std::string what = "the board can never move again: the firmware keeps reading";
    for (uint32_t a : addrs) {
        const Bus::Region* r = bus_.find(a);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %s 0x%08X", a == addrs.front() ? "" : ",", r->device->name(), a);
        what += buf;
        if (!powered(*r)) what += " (powered down)";
    }
    fault(what + ", and nothing will change what they read");
}

// The common write, with no call before the model's: nothing handed out to
// settle, aligned, on the page of the last access (a powered model), and
// nothing to look at before the access ends. The rest take write_general.
void Board::write(uint32_t addr, uint32_t value, unsigned width) { write_access(addr, value, width); }

inline void Board::write_access(uint32_t addr, uint32_t value, unsigned width) {
    const Time t = now_ + Time(costs.bus_access) * cycle_ps_;
    if (nops_allowed_ || unaligned(addr, width) || !bus_.keeps(addr) || !quiet_until(t))
        return write_general(addr, value, width);
    ++counters_.bus_accesses;
    poll_disturbed();
    activity_at_[in_handler_] = now_;
    now_ = t;
    const Bus::Region& r = bus_.kept();
    r.device->write(addr - r.base, value, width);
    if (interrupt_pending_) take_interrupts();
}

void Board::write_general(uint32_t addr, uint32_t value, unsigned width) {
    settle_nops();
    if (unaligned(addr, width)) return write_pieces(addr, value, width);
    poll_disturbed();
    count_access();
    const Bus::Region* r = bus_.find(addr);
    if (__builtin_expect(!r, 0)) unmapped(addr, true, value);
    if (__builtin_expect(!powered(*r), 0)) powered_down(*r, addr, true, value);
    else r->device->write(addr - r->base, value, width);
    if (interrupt_pending_) take_interrupts();
}

void Board::nop() {
    settle_nops();
    ++counters_.nops;
    poll_disturbed();
    activity_at_[in_handler_] = now_;
    // Fast path of busy-wait loops: before the next event, pacing point and time
    // limit, with no stop request, nothing can become pending, so there is nothing to check.
    const Time after = now_ + Time(costs.nop) * cycle_ps_;
    if (quiet_until(after)) {
        now_ = after;
        allow_nops();
        return;
    }
    spend_cycles(costs.nop);
    take_interrupts();
}

namespace {
// The most passes handed out at once: a stop request is seen within them.
constexpr uint32_t kMostNopsAhead = 1u << 16;
}  // namespace

// As many passes as would each take the fast path of nop(): every one ends
// before the next event and the time limit (none after a stop request, which
// closes the horizon).
void Board::allow_nops() {
    if (pace_) return;
    const Time horizon = sched_.horizon();
    const Time pass = Time(costs.nop) * cycle_ps_;
    if (horizon <= now_ + pass) return;
    const uint64_t passes = (horizon - now_ - 1) / pass;
    nops_allowed_ = uint32_t(std::min<uint64_t>(passes, kMostNopsAhead));
    nop_pass_time_ = pass;
    nops_in_handler_ = in_handler_;
    host_nop_allowance = nops_allowed_;
}

void Board::settle_allowed_nops() {
    const uint32_t ran = nops_allowed_ - host_nop_allowance;
    nops_allowed_ = 0;
    host_nop_allowance = 0;
    if (!ran) return;
    counters_.nops += ran;
    now_ += Time(ran) * nop_pass_time_;
    activity_at_[nops_in_handler_] = now_ - nop_pass_time_;
    poll_disturbed();
}

void Board::set_primask(bool masked) {
    settle_nops();
    spend_cycles(1);
    poll_disturbed();
    primask_ = masked;
    take_interrupts();
}

void Board::take_interrupts() {
    settle_nops();
    if (on_interrupt_pending) {
        if (interrupt_pending_) on_interrupt_pending();
        return;
    }
    while (!primask_ && interrupt_pending_) {
        const int exc = nvic_->next_to_take();
        if (exc < 0) return;
        nvic_->enter(exc);
        ++counters_.interrupts;
        spend_cycles(costs.irq_entry);
        Handler h = vector(unsigned(exc));
        if (!h) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "no handler in vector slot %d", exc);
            fault(buf);
        }
        h();
        settle_nops();   // passes handed out in the handler are the handler's
        nvic_->leave(exc);
    }
}

bool Board::busy() const {
    for (auto& f : activity)
        if (f()) return true;
    return false;
}

void Board::wfi() {
    settle_nops();
    poll_disturbed();
    for (;;) {
        if (interrupt_pending_ && nvic_->next_to_take() >= 0) {
            take_interrupts();
            return;
        }
        if (on_idle && !busy() && on_idle()) {
            take_interrupts();
            return;
        }
        const Time next = sched_.next();
        if (next == kNever) fault("the firmware waits for an interrupt that nothing can raise");
        if (pace_) pace_(next);
        advance_to(next);
    }
}

void Board::fault(const std::string& what) {
    settle_nops();
    if (on_fault) on_fault(what);
    std::fprintf(stderr, "%s: firmware fault: %s\n", program, what.c_str());
    std::fflush(stdout);
    std::exit(3);
}

bool Board::peek(uint32_t addr, unsigned width, uint32_t& value) {
    const Bus::Region* r = bus_.find(addr);
    if (!r) return false;
    const bool quiet = quiet_warnings;
    quiet_warnings = true;   // an unknown register the debugger looks at is no fault of the firmware
    value = r->device->peek(addr - r->base, width);
    quiet_warnings = quiet;
    return true;
}

namespace {
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}
// "TIMER3" -> "T3", "UART0" -> "U0": the prefix the chip's register names use.
std::string short_prefix(const std::string& model) {
    const size_t digits = model.find_first_of("0123456789");
    return digits == std::string::npos || digits == 0 ? model : model.substr(0, 1) + model.substr(digits);
}
}  // namespace

bool Board::find_register(const std::string& name, uint32_t& addr) const {
    int bare_matches = 0;
    uint32_t bare = 0;
    bool found = false;
    for (const auto& [base, region] : bus_.regions()) {
        const std::string model = region.device->name();
        region.device->registers([&](uint32_t offset, const char* reg) {
            if (found || !reg) return;
            if (same_name(name, model + reg) || same_name(name, short_prefix(model) + reg)) {
                addr = base + offset;
                found = true;
            } else if (same_name(name, reg)) {
                ++bare_matches;
                bare = base + offset;
            }
        });
        if (found) return true;
    }
    if (bare_matches != 1) return false;
    addr = bare;
    return true;
}

void Board::warn(const std::string& what) {
    if (quiet_warnings) return;
    if (warned_.insert(what).second) std::fprintf(stderr, "%s: warning: %s\n", program, what.c_str());
}

}  // namespace sim

// The seam's register accesses (host_cpu.h): here, so that the access code is inlined into them.
uint32_t host_bus_read(uint32_t addr, unsigned width) { return sim::Board::current_->read_access(addr, width); }
void host_bus_write(uint32_t addr, uint32_t value, unsigned width) {
    sim::Board::current_->write_access(addr, value, width);
}
