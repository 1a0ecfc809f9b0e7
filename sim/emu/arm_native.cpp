// Blocks run in C++ instead of by the emulator: a block that accesses
// peripheral registers again and again (a driver's transfer loop: poll the
// status, read the data, write the next frame, store the bytes) costs an exit
// from the translated code per access and the emulator's slow path per store.
// Run here, block after block as long as the next one is known, each block is
// charged and checked exactly as the block hook does it (the same instruction
// counts, the same stop at the next event or interrupt), its accesses reach the
// board through the same functions, in the same order and at the same virtual
// time, and its stores go straight into the board's memories.
#include <cstring>

#include "arm_cpu.h"

#include <algorithm>

#include "core/nvic.h"

namespace sim {

namespace {
// Runs begun at a block that go on for fewer blocks than this on average cost more
// (the registers moved out and in, a new translation block looked up) than they save.
constexpr uint32_t kShortRun = 4, kRunsJudged = 64;
// Cycles a poll is run forward by at most at once (the board's time step is 32-bit).
constexpr uint64_t kMaxForward = 1u << 30;

// k passes of `cycles` each, or as many as kMaxForward holds (a division only then).
uint64_t capped(uint64_t k, uint64_t cycles) { return k * cycles <= kMaxForward ? k : kMaxForward / cycles; }

constexpr int kRegIds[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
                             UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
constexpr uint32_t kItBits = 0x0600FC00u;
constexpr uint32_t kFlags = 0xF0000000u;
constexpr uint32_t kExcReturnBase = 0xFFFFFFF0u;

// R0-R12, SP, LR and the flags.
bool same_state(const ThumbBlock::Regs& a, const ThumbBlock::Regs& b) {
    return a.nzcv == b.nzcv && !std::memcmp(a.r, b.r, 15 * sizeof(uint32_t));
}
}  // namespace

const ThumbBlock* ArmCpu::thumb_block_at(uint32_t addr, uint32_t size) {
    const uint64_t key = uint64_t(addr) << 32 | size;
    auto it = thumb_at_.find(key);
    if (it != thumb_at_.end()) return it->second;
    const ThumbBlock* block = nullptr;
    if (const uint8_t* p = code(addr, size))
        if (auto b = ThumbBlock::decode(p, addr, size)) {
            thumb_blocks_.push_back(std::move(*b));
            block = &thumb_blocks_.back();
        }
    thumb_at_[key] = block;
    return block;
}

// Nothing watches single instructions or code hooks, and no code runs from RAM
// (whose translations a store might change).
bool ArmCpu::runs_natively(uint32_t addr, const Block& b) const {
    if (!blocks_in_cpp || !b.native || b.accesses < kNativeAfter || b.spins || counted_forward(b)) return false;
    if (b.native_runs >= kRunsJudged && b.native_blocks < kShortRun * b.native_runs) return false;
    if (code_hooked_ || debugger_ || !watchpoints_.empty() || code_in_ram_ || addr == no_native_at_) return false;
    return true;
}

// A WFI the block hook would sleep at: the handler it wakes for and the code that
// handler returns to may run here.
bool ArmCpu::sleeps_natively(const Block& b) const {
    return blocks_in_cpp && sleeps(b) && !code_in_ram_ && slices_in_hook();
}

// The block the emulator made at addr, if it is one to go on with here (one that
// neither spins nor is a counted loop the block hook runs forward, decoded to run in
// C++ or a WFI alone). The cache holds blocks in flash only.
inline const ArmCpu::Block* ArmCpu::native_successor(uint32_t addr) const {
    const Block& slot = cache_slot(addr);
    return slot.addr == addr && slot.chains ? &slot : nullptr;
}

// A WFI alone in its block: the block hook sleeps there (wfi_in_hook), and so do runs here.
bool ArmCpu::sleeps(const Block& b) { return !b.native && b.ends_in_wfi && b.size == 2; }

// A counted loop the block hook runs forward (not one found polling a register).
bool ArmCpu::counted_forward(const Block& b) const {
    return b.counted >= 0 && !counted_loops_[size_t(b.counted)].polls_registers();
}

// Called from the block hook of `first`, which has not run. Ends where the emulator
// must go on: at a block it runs itself (a write of PC: the same slice goes on), at a
// handler the next slice enters, or where a stop is due. A WFI alone in its block and
// an exception return are done here as the hooks do them, so a handler woken from
// sleep and the code it returns to run here too.
void ArmCpu::run_native(uint32_t addr, const Block& first) {
    ThumbBlock::Regs s;
    uint32_t xpsr = take_regs(s);
    if (xpsr & kItBits) {   // inside an IT block: the emulator's
        native_regs_ = nullptr;
        charge(addr, first);
        return;
    }
    uint32_t pc = addr;
    const Block* b = &first;
    Block& entry = const_cast<Block&>(first);
    const bool judged = entry.native_runs < kRunsJudged;
    if (judged) ++entry.native_runs;
    // Blocks of this run, added to the entry's count once when the run ends (only
    // runs_natively reads it, in the block hook). The end of the last block charged
    // is kept then too: only a debugger's stop reads it, and none is attached here.
    uint32_t ran = 0;
    auto end_run = [&] {
        if (judged) entry.native_blocks += ran;
        last_block_end_ = last_block_ + last_slot_->size;
    };
    for (;;) {
        ++ran;
        if (!b->native) {   // a WFI alone: every other block a run begins at or goes on with is decoded
            if (!slices_in_hook() || (xpsr & kItBits)) break;   // the block hook charges it and halts as it does
            charge(pc, *b);
            pc = sleep_natively(s, xpsr, pc);
        } else {
            if (pc == last_read_.block) forward_passes(s, *const_cast<Block*>(b));
            else if (b->polls_ahead) {
                if (last_read_.block != kNoBlock) poll_ahead(s, *const_cast<Block*>(b));
                else peek_ahead(s, *const_cast<Block*>(b));
            }
            charge<true>(pc, *b);
            uint32_t unrun = 0;
            const uint32_t at = pc;
            loads_ = 0;
            pc = b->native->run(s, *this, unrun);
            if (__builtin_expect(unrun != 0 || pc >= kExcReturnBase, 0)) {
                if (unrun) {
                    refund(unrun);
                    no_native_at_ = pc;
                    break;
                }
                pc = return_natively(s, xpsr, pc);   // as on_interrupt does it, where the engine raises the fetch abort
                if (xpsr & kItBits) break;   // into an IT block: the emulator goes on there
            } else if (b->polls_ahead && pc == at && loads_ == 1 && poll_read_) {   // one load a pass, made by this pass
                poll_forward(*b);
            }
        }
        // What the block hook does before the next block, as it does it.
        if (!flash_restore_.empty()) restore_flash();
        if (stop_wanted_ || slice_left_ <= 0) {
            leave_native(s, xpsr);
            if (!slices_in_hook()) {
                end_run();
                uc_emu_stop(uc_);
                resume_at_ = pc;
                return;
            }
            if (next_slice_in_hook(pc)) {   // a handler runs first
                end_run();
                return;
            }
            native_regs_ = &s;
        }
        if (!(b = native_successor(pc))) break;
    }
    end_run();
    leave_native(s, xpsr);
    write_reg(UC_ARM_REG_PC, pc | 1u);   // leaves the hook's block unrun and goes on at pc
}

// wfi_in_hook on the registers here: the sleep, then the handlers entered as
// take_interrupts enters them; returns the address the run goes on at.
uint32_t ArmCpu::sleep_natively(ThumbBlock::Regs& s, uint32_t& xpsr, uint32_t addr) {
    sync_time();
    board_.wfi();
    sync_time();
    uint32_t pc = addr + 2;
    Nvic& nvic = board_.nvic();
    while (nvic.anything_pending()) {
        const int exc = nvic.next_to_take();
        if (exc < 0 || primask() || (xpsr & kItBits)) break;
        uint32_t frame[8] = {s.r[0], s.r[1], s.r[2], s.r[3], s.r[12], s.r[14], pc, (xpsr & ~kFlags) | s.nzcv};
        uint32_t entry[4];   // SP, LR, xPSR, PC
        stack(exc, frame, s.r[13], entry);
        s.r[13] = entry[0];
        s.r[14] = entry[1];
        xpsr = entry[2];
        s.nzcv = xpsr & kFlags;
        pc = entry[3] & ~1u;
        entered(exc);
    }
    begin_slice(xpsr & kItBits);
    return pc;
}

// exception_return on the registers here; returns the address it goes on at.
uint32_t ArmCpu::return_natively(ThumbBlock::Regs& s, uint32_t& xpsr, uint32_t exc_return) {
    uint32_t restored[9];   // R0-R3, R12, LR, SP, xPSR, PC
    unstack(exc_return, s.r[13], restored);
    std::memcpy(s.r, restored, 4 * sizeof(uint32_t));
    s.r[12] = restored[4];
    s.r[14] = restored[5];
    s.r[13] = restored[6];
    xpsr = restored[7];
    s.nzcv = xpsr & kFlags;
    returned();
    return restored[8] & ~1u;
}

// The registers from the engine, for blocks run here; returns xPSR.
uint32_t ArmCpu::take_regs(ThumbBlock::Regs& s) {
    uint32_t values[16];
    void* ptrs[16];
    for (int i = 0; i < 16; ++i) ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kRegIds), ptrs, 16);
    std::memcpy(s.r, values, 15 * sizeof(uint32_t));
    s.r[15] = 0;
    s.nzcv = values[15] & kFlags;
    native_regs_ = &s;
    return values[15];
}

// The registers back to the engine. The flags go back in the whole xPSR: a write of
// APSR alone makes the engine translate as in handler mode in a handler, where an
// exception return must reach on_interrupt as a fetch at EXC_RETURN.
void ArmCpu::leave_native(const ThumbBlock::Regs& s, uint32_t xpsr) {
    native_regs_ = nullptr;
    uint32_t values[16];
    void* ptrs[16];
    for (int i = 0; i < 16; ++i) ptrs[i] = &values[i];
    std::memcpy(values, s.r, 15 * sizeof(uint32_t));
    values[15] = (xpsr & ~kFlags) | s.nzcv;
    uc_reg_write_batch(uc_, const_cast<int*>(kRegIds), ptrs, 16);
}

// A poll loop of one block that reads one register and keeps no state has just made a
// pass and goes round again: while the register keeps its value every pass is the same,
// so the passes that lie before it may change (or before the next event or time limit)
// are counted as made, with their time, reads and instructions; the first pass at or
// after that time reads for real, so the loop ends at the same pass as when run.
void ArmCpu::poll_forward(const Block& b) {
    last_read_.block = kNoBlock;   // judged here: forward_passes would judge the pass the same
    const Time now = board_.now();
    const Time until = poll_until(poll_read_, last_read_.width, now);
    const uint64_t cycles = b.instructions + board_.costs.bus_access;
    const Time period = Time(cycles) * board_.cycle_time();
    if (until <= now + period) return;
    const uint64_t k = capped((until - now - 1) / period, cycles);
    if (k) skip_passes(k, b.instructions, 0);
}

// Until when the register at addr, just read, reads the same and nothing else happens
// (the next event, the time limit), at the board's time now; 0 where no pass may be
// skipped. An unaligned read is two accesses, which a pass is not counted as.
[[gnu::always_inline]] inline Time ArmCpu::poll_until(uint32_t addr, unsigned width, Time now, const Bus::Region** region) {
    if (addr & (width - 1)) return 0;
    if (board_.pace) return 0;
    Nvic& nvic = board_.nvic();
    if (nvic.anything_pending() && nvic.next_to_take() >= 0) return 0;
    const Bus::Region* r = board_.bus().find(addr);
    if (!r) return 0;
    if (!board_.bus().powered(*r)) return 0;   // each read is warned of
    if (region) *region = r;
    Time until = r->device->stable_until(addr - r->base);
    if (until == kNever || until <= now) return 0;   // a register nothing changes: the board's watch judges it
    return std::min(until, board_.scheduler().horizon());   // the next event or the time limit
}

// k passes of `instructions` each with one read counted as made. The slice is cut as at
// the last read skipped, before the instructions charged since the read.
[[gnu::always_inline]] inline void ArmCpu::skip_passes(uint64_t k, uint64_t instructions, uint32_t charged_since_read) {
    Board& board = board_;
    const uint64_t cycles = instructions + board.costs.bus_access;
    const Time period = Time(cycles) * board.cycle_time();
    board.cpu_cycles(uint32_t(k * cycles));
    // The board's own watch takes two reads in a row for two passes in a row: not these.
    board.poll_disturbed();
    Counters& c = counters_;   // settled by cpu_cycles
    c.bus_accesses += k;
    c.polls_skipped += k;
    c.poll_time_skipped += k * period;
    polls_skipped_ = c.polls_skipped;
    poll_time_skipped_ = c.poll_time_skipped;
    instructions_ += k * instructions;
    slice_event_ = board.scheduler().next();
    slice_left_ = std::min<int64_t>(slice_left_ + charged_since_read, budget(board.now(), slice_event_)) - charged_since_read;
}

// The data port of a pass run ahead: memory as it is, the polled register as last read,
// and nothing else (a store, another register or PRIMASK ends the try).
struct ArmCpu::PassPort final : ThumbBlock::DataPort {
    const ArmCpu& cpu;
    uint64_t charged = 0;      // instructions of the pass up to the block running
    uint64_t before_read = 0;
    bool read = false, failed = false, ram = false;
    explicit PassPort(const ArmCpu& c) : cpu(c) {}
    const uint8_t* memory(uint32_t addr, unsigned width) const { return cpu.memory_at(addr, width); }
    uint32_t load(uint32_t addr, unsigned width) override {
        uint32_t v = 0;
        if (const uint8_t* p = memory(addr, width)) {
            std::memcpy(&v, p, width);
            ram = ram || p < cpu.memories_.front().bytes || p >= cpu.memories_.front().bytes + cpu.memories_.front().size;
        } else if (!read && addr == cpu.last_read_.addr && width == cpu.last_read_.width) {
            read = true;
            before_read = charged;
            v = cpu.last_read_.value;
        } else {
            failed = true;
        }
        return v;
    }
    void store(uint32_t, uint32_t, unsigned) override { failed = true; }
    bool peek(uint32_t addr, uint32_t& value) override {
        const uint8_t* p = memory(addr, 4);
        if (p) std::memcpy(&value, p, 4);
        return p != nullptr;
    }
    void mask_interrupts(bool) override { failed = true; }
};

// Runs a pass of the loop from `head` (the block that made the last read) ahead, on a
// copy of the registers and with the register read as last time: true when it comes
// back to head in the state it started from, reading that register once and storing
// nothing. Then every pass from here reads the same and leaves the same state, for as
// long as the register keeps its value. A pass that loads nothing but flash and the
// register is kept: from the same registers and value it is the same pass.
bool ArmCpu::fixed_pass(const ThumbBlock::Regs& s, const Block& head, Pass& pass) {
    constexpr int kPassBlocks = 8;
    FixedPass& kept = fixed_passes_[((head.addr >> 1) ^ (s.r[13] >> 3)) & (kFixedPasses - 1)];   // a status function called from several depths
    if (kept.head == head.addr && kept.addr == last_read_.addr && kept.value == last_read_.value &&
        kept.width == last_read_.width && same_state(kept.regs, s)) {
        pass = kept.pass;
        return true;
    }
    ThumbBlock::Regs t = s;
    PassPort port(*this);
    const Block* b = &head;
    for (int n = 0; n < kPassBlocks; ++n) {
        if (!b->native) return false;
        port.charged += b->instructions;
        uint32_t unrun = 0;
        const uint32_t pc = b->native->run(t, port, unrun);
        if (unrun || port.failed || pc >= kExcReturnBase) return false;
        if (pc == head.addr) {
            if (!port.read || !same_state(t, s)) return false;
            pass.instructions = port.charged;
            pass.before_read = port.before_read;
            if (!port.ram) kept = {head.addr, s, last_read_.addr, last_read_.value, last_read_.width, pass};
            return true;
        }
        if (!(b = native_successor(pc)) || sleeps(*b)) return false;
    }
    return false;
}

// At the start of the block that made the last read, with nothing done since but the
// instructions of the loop: a poll loop of several blocks (a call of a status function
// and a test of what it returns) whose pass comes back to the same state is run forward
// as poll_forward runs one of a single block.
void ArmCpu::forward_passes(const ThumbBlock::Regs& s, Block& head) {
    constexpr uint8_t kGiveUp = 8;   // misses in a row after which a block is not tried again
    if (head.pass_misses >= kGiveUp) return;
    const Time now = board_.now();
    const Time until = forward_until(head.instructions, now);
    if (!until) return;
    const uint32_t since = unpaid_cycles_;   // charged since the read
    Pass pass;
    if (!fixed_pass(s, head, pass)) {
        ++head.pass_misses;
        return;
    }
    head.pass_misses = 0;
    skip_from(now, until, since, pass);
}

// Entering a poll loop of one block that loads once a pass, with nothing done since
// the last read but instructions (the first read of the status, then the wait on it):
// if a pass that reads the register as last read goes round again, every pass does
// until the register changes, and they are run forward as forward_passes runs them.
// No pass keeps state (pure_poll), so the pass after them leaves the processor as
// when run from here.
void ArmCpu::poll_ahead(const ThumbBlock::Regs& s, Block& b) {
    const Time now = board_.now();
    const Time until = forward_until(b.instructions, now);
    if (until && (kept_pass(s, b, last_read_.addr, last_read_.width, last_read_.value) ||
                  goes_round(s, b, last_read_.addr, last_read_.width, last_read_.value)))
        skip_from(now, until, unpaid_cycles_, Pass{b.instructions, b.instructions});
}

// Until when the register last read keeps its value, if passes from here may be run
// forward: nothing done since the read but instructions, and a pass of `instructions`
// from here reads before then (the board's time is now). 0: none may be.
inline Time ArmCpu::forward_until(uint32_t instructions, Time now) {
    if (time_credit_ || stop_wanted_) return 0;
    if (now != last_read_.at || depth_ != last_read_.depth) return 0;
    const Time until = poll_until(last_read_.addr, last_read_.width, now);
    return pass_reads_before(until, instructions, now) ? until : 0;
}

// Whether a pass of `instructions` from now, after the cycles charged and not yet paid, reads before until.
inline bool ArmCpu::pass_reads_before(Time until, uint32_t instructions, Time now) const {
    return until > now + Time(unpaid_cycles_ + instructions + board_.costs.bus_access) * board_.cycle_time();
}

// Entering a one-block poll loop with no read of its register to go by (the wait for the
// next frame of a transfer, entered after the data register was read and written): the
// register as the models hold it now, if they hold it so until after the pass's read, is
// what the first pass reads. If that pass goes round again, it is run forward with the
// others as poll_ahead runs them, and a wait costs one read, the one at the change.
void ArmCpu::peek_ahead(const ThumbBlock::Regs& s, Block& b) {
    constexpr uint8_t kGiveUp = 8;   // misses in a row (a register that is ready at entry) after which a block is not tried again
    if (b.peek_misses >= kGiveUp || time_credit_ || stop_wanted_) return;
    const Ahead& a = b.ahead;
    const bool kept = a.kept && a.nzcv == s.nzcv && same_inputs(s, b, false);
    uint32_t addr = a.addr;
    unsigned width = a.width;
    const Bus::Region* r = nullptr;
    const uint32_t since = unpaid_cycles_;
    const Time now = board_.now();
    const Time until = kept || polled_register(s, b, addr, width) ? poll_until(addr, width, now, &r) : 0;
    if (!pass_reads_before(until, b.instructions, now)) {
        ++b.peek_misses;
        return;
    }
    // A read the model promises has no side effect until then: what the pass would read.
    const uint32_t value = r->device->read(addr - r->base, width);
    if (!(kept && value == a.value) && !goes_round(s, b, addr, width, value)) {
        ++b.peek_misses;
        return;
    }
    b.peek_misses = 0;
    skip_from(now, until, since, Pass{b.instructions, b.instructions});
}

// The register a pass of the one-block poll loop b from s loads, found by running one.
bool ArmCpu::polled_register(const ThumbBlock::Regs& s, const Block& b, uint32_t& addr, unsigned& width) {
    struct Finder final : ThumbBlock::DataPort {
        uint32_t addr = 0;
        unsigned width = 0;
        bool failed = false;
        uint32_t load(uint32_t a, unsigned w) override {
            failed = failed || width;
            addr = a;
            width = w;
            return 0;
        }
        void store(uint32_t, uint32_t, unsigned) override { failed = true; }
        bool peek(uint32_t, uint32_t&) override { return false; }
        void mask_interrupts(bool) override { failed = true; }
    } port;
    ThumbBlock::Regs t = s;
    uint32_t unrun = 0;
    b.native->run(t, port, unrun);
    addr = port.addr;
    width = port.width;
    return !unrun && !port.failed && width;
}

// Are the registers a pass of the one-block poll loop b reads before writing them those
// of its kept pass (keep: they are kept now)? False when they are too many to keep.
inline bool ArmCpu::same_inputs(const ThumbBlock::Regs& s, const Block& b, bool keep) {
    Ahead& a = const_cast<Ahead&>(b.ahead);
    int n = 0;
    for (uint16_t in = b.poll_inputs; in; in &= uint16_t(in - 1)) {
        if (n == Ahead::kInputs) return false;
        const uint32_t v = s.r[__builtin_ctz(in)];
        if (keep) a.in[n] = v;
        else if (a.in[n] != v) return false;
        ++n;
    }
    return true;
}

// Does the pass kept in b answer for one from s reading value from the register at addr?
inline bool ArmCpu::kept_pass(const ThumbBlock::Regs& s, const Block& b, uint32_t addr, unsigned width, uint32_t value) {
    const Ahead& a = b.ahead;
    return a.kept && a.value == value && a.addr == addr && a.width == width && a.nzcv == s.nzcv && same_inputs(s, b, false);
}

// Does a pass of the one-block poll loop b from s, reading value from the register at addr
// (and nothing else), go round again? As the pass kept in b did, if from the same inputs.
bool ArmCpu::goes_round(const ThumbBlock::Regs& s, Block& b, uint32_t addr, unsigned width, uint32_t value) {
    if (kept_pass(s, b, addr, width, value)) return true;
    Ahead& a = b.ahead;
    AheadPort& port = ahead_port_;
    port.addr = addr;
    port.value = value;
    port.width = width;
    port.read = port.failed = false;
    ThumbBlock::Regs t = s;
    uint32_t unrun = 0;
    if (b.native->run(t, port, unrun) != b.addr || unrun || port.failed || !port.read) return false;
    a.kept = same_inputs(s, b, true);
    a.value = value;
    a.addr = addr;
    a.width = uint8_t(width);
    a.nzcv = s.nzcv;
    return true;
}

// Skips the passes from now whose reads lie before until: `since` cycles charged since
// the last read, then passes like `pass`.
[[gnu::always_inline]] inline void ArmCpu::skip_from(Time now, Time until, uint32_t since, const Pass& pass) {
    const Time cycle = board_.cycle_time();
    const uint64_t cycles = pass.instructions + board_.costs.bus_access;
    const Time period = Time(cycles) * cycle;
    const Time first = now + Time(since + pass.before_read + board_.costs.bus_access) * cycle;
    if (until <= first) return;
    // Every read skipped lies before until, and so does the board's time after them
    // (one pass fewer at most, as the first read is less than a pass after now or later).
    uint64_t k = pass_quotient_.of(until - first - 1, period) + 1;
    if (now + k * period >= until) --k;
    k = capped(k, cycles);
    if (k) skip_passes(k, pass.instructions, since);
}

// Instructions charged with their block that the emulator will charge again.
void ArmCpu::refund(uint32_t unrun) {
    instructions_ -= unrun;
    slice_left_ += unrun;
    const uint32_t paid_back = std::min(unrun, unpaid_cycles_);
    unpaid_cycles_ -= paid_back;
    time_credit_ += unrun - paid_back;
}

// A load from a memory that has no window: true with its value.
bool ArmCpu::unwindowed(uint32_t addr, unsigned width, uint32_t& value) {
    const uint8_t* p = memory_at(addr, width);
    if (!p) return false;
    poll_read_ = 0;
    value = 0;
    std::memcpy(&value, p, width);
    return true;
}

// The bytes of a memory at addr, or null.
uint8_t* ArmCpu::memory_at(uint32_t addr, unsigned width) const {
    for (const Mapped& m : memories_)
        if (addr - m.base < m.size && addr - m.base + width <= m.size) return m.bytes + (addr - m.base);
    return nullptr;
}

bool ArmCpu::peek(uint32_t addr, uint32_t& value) {
    if (memories_windowed_) return false;
    const uint8_t* p = memory_at(addr, 4);
    if (p) std::memcpy(&value, p, 4);
    return p != nullptr;
}

// The engine keeps PRIMASK: what takes interrupts and the hooks read it there.
void ArmCpu::mask_interrupts(bool masked) { write_reg(UC_ARM_REG_PRIMASK, masked ? 1u : 0u); }

}  // namespace sim
