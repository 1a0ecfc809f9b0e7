// The LPC1768's Cortex-M3 as an instruction-set emulator (Unicorn) on the
// simulated board: flash and both RAM banks are the board's own memories,
// every other address reaches the board's bus and models, and the exception
// model that Unicorn leaves out is done here around the interrupt controller
// model: entry with stacking, return on EXC_RETURN, PRIMASK, WFI.
//
// Time model: every executed instruction costs one processor cycle; a peripheral
// access adds the board's bus cost and an exception its entry cost (CycleCosts),
// as in the host build. The processor runs in slices that end at the next event
// of the board, so interrupts are taken at the block boundary after they arrive.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "core/board.h"
#include "counted_loop.h"
#include "elf_image.h"
#include "thumb_block.h"

namespace sim {

class ArmCpu : private ThumbBlock::DataPort, private CountedLoop::Words {   // the port first: its calls need no this-adjusting thunk
    friend class ThumbBlock;   // runs blocks with this as their port

public:
    // Cost of the handler calls of one exception that touched the same peripheral
    // registers (a path through the handler, e.g. receive or transmit).
    struct PathStats {
        uint64_t calls = 0;
        uint64_t instructions = 0;   // nested handlers excluded
        uint64_t most = 0;           // in the longest call
    };

    static constexpr uint32_t kStackPaint = 0xDEADBEEFu;

    explicit ArmCpu(Board& board);
    ~ArmCpu();
    ArmCpu(const ArmCpu&) = delete;
    ArmCpu& operator=(const ArmCpu&) = delete;

    // Writes the image into the board's flash and maps the memories; false with a message.
    bool load(const ElfImage& image, std::string& error);
    // Power-on: the local RAM painted with kStackPaint, SP and PC from the vector table.
    void reset();
    // Executes until stop() (from a callback) or until the board stops the process.
    void run();
    void stop();
    // Calls fn each time execution reaches addr, before the instruction there runs.
    void break_at(uint32_t addr, std::function<void()> fn);

    uint32_t reg(int uc_reg) const;
    void write_reg(int uc_reg, uint32_t value);

    // A debugger. It is asked at every slice boundary whether it wants the processor
    // halted, and called while the processor stands still: no time passes, no event or
    // interrupt comes. Breakpoints and watchpoints are Unicorn hooks on their addresses
    // only, so execution without any costs nothing.
    struct DebugStop {
        enum Kind { Requested, Breakpoint, Step, Watchpoint, Fault } kind = Requested;
        int watch = 0;            // Watchpoint: 0 write, 1 read, 2 access
        uint32_t address = 0;     // Watchpoint: the data address
        std::string what;         // Fault: the message
    };
    class Debugger {
    public:
        virtual ~Debugger() = default;
        virtual bool attention() = 0;                    // cheap: should the processor halt now?
        virtual bool halted(const DebugStop& why) = 0;   // true: execute one instruction, then stop
        virtual bool connected() const = 0;              // a fault halts for a connected debugger only
    };
    void attach(Debugger* debugger) { debugger_ = debugger; }
    // Halts where the processor is (between instructions, e.g. waiting in WFI).
    void halt_here(const DebugStop& why);
    bool set_breakpoint(uint32_t addr, bool insert);
    // kind: 0 write, 1 read, 2 access.
    bool set_watchpoint(int kind, uint32_t addr, uint32_t len, bool insert);
    // The debugger wrote code: translations of it are dropped.
    void code_written(uint32_t addr, uint32_t len);

    uint64_t instructions() const { return instructions_; }
    uint64_t slices() const { return slices_; }     // times execution was started
    // Handler statistics by exception number and path ("R4000C000 W4000C000": what it read and wrote).
    const std::map<int, std::map<std::string, PathStats>>& handler_stats() const { return handler_stats_; }
    // Keeping them costs a string per exception return: off unless someone reads them.
    bool keep_handler_stats = true;
    // Blocks that keep accessing peripherals may run in C++ (arm_native.cpp); false: all in the engine.
    bool blocks_in_cpp = true;
    // Bytes of the local RAM below its top that the stack has used since reset, of stack_room().
    uint32_t stack_high_water() const;
    uint32_t stack_room() const { return stack_top_ - stack_floor_; }
    // Is the Thumb code of a block at addr a poll loop whose passes keep no state?
    // inputs: the registers a pass reads that it has not written.
    static bool pure_poll(const uint8_t* code, uint32_t addr, uint32_t size, uint16_t* inputs = nullptr);

private:
    // What a pass of a pure poll loop did is fixed by the value it reads, the flags and its
    // input registers (as many as fit here): from the same, a pass goes round again as this one did.
    struct Ahead {
        static constexpr int kInputs = 3;
        bool kept = false;
        uint8_t width = 0;
        uint32_t addr = 0, value = 0, nzcv = 0;
        uint32_t in[kInputs] = {};
    };
    struct Block {
        uint32_t addr = 0, size = 0;   // the key in the decode cache
        uint32_t instructions = 0;
        bool ends_in_wfi = false;
        bool unmasks = false;     // CPSIE i or MSR PRIMASK
        bool spins = false;       // a branch to itself and nothing else
        bool pure_poll = false;   // a loop of loads and tests that keeps no state between passes
        int counted = -1;         // the head of counted_loops_[counted]
        const ThumbBlock* native = nullptr;   // the block decoded to run in C++ (in thumb_blocks_)
        uint32_t stores = 0;      // words a block decoded to run in C++ stores
        uint32_t accesses = 0;    // peripheral accesses made in it and words it stored in the engine, up to kNativeAfter
        uint32_t native_runs = 0, native_blocks = 0;   // runs in C++ begun here, blocks they ran (capped)
        uint8_t pass_misses = 0;  // passes from here run ahead that did not come back to the same state
        uint8_t peek_misses = 0;  // entries to a one-block poll loop in a row that peek_ahead did not skip
        bool chains = false;      // a run in C++ may go on with it (native_successor)
        bool polls_ahead = false; // a pure poll loop decoded to run in C++ that loads once a pass (poll_ahead)
        uint16_t poll_inputs = 0; // ... the registers its pass reads before writing them
        Ahead ahead;              // ... its last pass run ahead that went round again
    };
    // Peripheral accesses a block makes before it is worth leaving the translated code for.
    static constexpr uint32_t kNativeAfter = 8;
    static constexpr uint32_t kNoBlock = 1;   // odd: no block starts there
    // The last read of a peripheral register: where a poll loop's pass may be run forward from.
    struct LastRead {
        uint32_t addr = 0, value = 0;
        unsigned width = 0;
        uint32_t block = kNoBlock;   // the block that made it; kNoBlock: something was written since
        Time at = kNever;         // the board's time just after it
        size_t depth = 0;         // handlers active
    };
    // One pass of a poll loop, run ahead from the block that reads.
    struct Pass {
        uint64_t instructions = 0;   // all of it, as its blocks are charged
        uint64_t before_read = 0;    // charged up to the read (its block included)
    };
    struct PassPort;
    // The data port of a pass run ahead of a one-block poll loop: the polled register
    // as last read, once; any other access ends the try.
    struct AheadPort final : ThumbBlock::DataPort {
        uint32_t addr = 0, value = 0;
        unsigned width = 0;
        bool read = false, failed = false;
        uint32_t load(uint32_t a, unsigned w) override {
            failed = failed || read || a != addr || w != width;
            read = true;
            return value;
        }
        void store(uint32_t, uint32_t, unsigned) override { failed = true; }
        bool peek(uint32_t, uint32_t&) override { return false; }
        void mask_interrupts(bool) override { failed = true; }
    };
    // A pass found to come back to the state it started from (its loads all of flash or the register).
    struct FixedPass {
        uint32_t head = 0;        // 0: none
        ThumbBlock::Regs regs{};
        uint32_t addr = 0, value = 0;
        unsigned width = 0;
        Pass pass;
    };
    struct Frame {
        int exception;
        uint64_t start;           // instructions() at entry
        uint64_t nested = 0;      // spent in handlers that pre-empted this one
        std::vector<uint64_t> touched;   // address << 1 | written
    };

    void map_memory(uint32_t base, Memory& mem, bool writable);
    bool map_bus_page(uint32_t addr);
    const uint8_t* code(uint32_t addr, uint32_t size) const;
    Block& decoded(uint32_t addr, uint32_t size);
    Block decode(uint32_t addr, uint32_t size) const;
    int counted_loop_at(uint32_t addr);
    void run_loop_forward(const CountedLoop& loop);
    // Flash and RAM as the processor sees them, for the counted loops' loads.
    bool word(uint32_t addr, uint32_t& value) const override;
    // What the block costs and what the processor remembers of it, at its start.
    // Decoded: a block decoded to run in C++ (which holds no WFI), in a run that keeps
    // the end of the last block itself.
    template <bool Decoded = false>
    void charge(uint32_t addr, const Block& b) {
        last_slot_ = const_cast<Block*>(&b);
        last_block_ = addr;
        if (!Decoded) last_block_end_ = addr + b.size;
        slice_left_ -= b.instructions;
        unpaid_cycles_ += b.instructions;
        instructions_ += b.instructions;
        wfi_end_ = !Decoded && b.ends_in_wfi ? addr + b.size : 0;
        if (b.unmasks && irq_wanted_) stop_wanted_ = true;
    }

    // Blocks run in C++ (arm_native.cpp)
    const ThumbBlock* thumb_block_at(uint32_t addr, uint32_t size);
    bool runs_natively(uint32_t addr, const Block& b) const;
    const Block* native_successor(uint32_t addr) const;
    static bool sleeps(const Block& b);
    bool sleeps_natively(const Block& b) const;
    bool counted_forward(const Block& b) const;
    void run_native(uint32_t addr, const Block& first);
    uint32_t take_regs(ThumbBlock::Regs& s);
    uint32_t sleep_natively(ThumbBlock::Regs& s, uint32_t& xpsr, uint32_t addr);
    uint32_t return_natively(ThumbBlock::Regs& s, uint32_t& xpsr, uint32_t exc_return);
    void leave_native(const ThumbBlock::Regs& s, uint32_t xpsr);
    void refund(uint32_t unrun);
    void poll_forward(const Block& b);
    void forward_passes(const ThumbBlock::Regs& s, Block& head);
    void poll_ahead(const ThumbBlock::Regs& s, Block& b);
    void peek_ahead(const ThumbBlock::Regs& s, Block& b);
    bool polled_register(const ThumbBlock::Regs& s, const Block& b, uint32_t& addr, unsigned& width);
    bool same_inputs(const ThumbBlock::Regs& s, const Block& b, bool keep);
    bool kept_pass(const ThumbBlock::Regs& s, const Block& b, uint32_t addr, unsigned width, uint32_t value);
    bool goes_round(const ThumbBlock::Regs& s, Block& b, uint32_t addr, unsigned width, uint32_t value);
    Time forward_until(uint32_t instructions, Time now);
    bool pass_reads_before(Time until, uint32_t instructions, Time now) const;
    void skip_from(Time now, Time until, uint32_t since, const Pass& pass);
    bool fixed_pass(const ThumbBlock::Regs& s, const Block& head, Pass& pass);
    Time poll_until(uint32_t addr, unsigned width, Time now, const Bus::Region** region = nullptr);
    void skip_passes(uint64_t k, uint64_t instructions, uint32_t charged_since_read);
    // Final, and inline below: the blocks' run with this port calls them directly.
    uint32_t load(uint32_t addr, unsigned width) final;
    bool unwindowed(uint32_t addr, unsigned width, uint32_t& value);
    uint8_t* memory_at(uint32_t addr, unsigned width) const;
    void store(uint32_t addr, uint32_t value, unsigned width) final;
    bool peek(uint32_t addr, uint32_t& value) override;
    void mask_interrupts(bool masked) override;

    uint32_t budget() const { return budget(board_.now(), board_.scheduler().next()); }
    uint32_t budget(Time now, Time next) const;   // at the board's time now, with the next event at next
    void work_out_cap(Time cycle) const;
    // The cycles executed so far, less those a debugger stop kept from running, to the board.
    void sync_time() {
        if (!unpaid_cycles_) return;
        uint32_t n = unpaid_cycles_;
        unpaid_cycles_ = 0;
        if (time_credit_) {
            const uint32_t paid = std::min(n, time_credit_);
            time_credit_ -= paid;
            if (!(n -= paid)) return;
        }
        board_.cpu_cycles(n);
    }
    bool primask() const;
    bool it_block() const;
    bool take_interrupts(uint32_t resume);
    void enter(int exception, uint32_t return_address);
    void stack(int exception, uint32_t* frame, uint32_t sp, uint32_t* entry);
    void entered(int exception);
    void read_regs(const int* ids, uint32_t* values, int n) const;
    void write_regs(const int* ids, const uint32_t* values, int n);
    uint8_t* data_ram(uint32_t addr, uint32_t size);
    void begin_slice();
    void begin_slice(bool in_it_block);
    bool slices_in_hook() const;
    bool next_slice_in_hook(uint32_t resume);
    void wfi_in_hook(uint32_t addr);
    void exception_return(uint32_t exc_return);
    void unstack(uint32_t exc_return, uint32_t sp, uint32_t* restored);
    void returned();
    void count_handler(Frame& done);
    void idle(bool spinning);
    [[noreturn]] void fault(const std::string& what);   // what names the instruction's address
    std::string where(uint32_t addr) const;
    uint32_t read_word(uint32_t addr, const char* what);
    void write_word(uint32_t addr, uint32_t value, const char* what);

    // Unicorn callbacks
    static void on_block(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
    static void on_interrupt(uc_engine* uc, uint32_t intno, void* self);
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
    static bool on_flash_write(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
    static void on_breakpoint(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
    static void on_debug_break(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
    static void on_trace(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
    static void on_watch(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
    void stop_before(uc_engine* uc, uint64_t block);
    void debug_boundary();
    void stop_for_debugger(const DebugStop& stop, uint32_t pc);
    void resume_after_halt(bool step);
    void update_trace_hook();
    void debug_fault(const std::string& what);
    static uint64_t on_mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* page);
    static void on_mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* page);
    // Inline: blocks run in C++ make their peripheral accesses through these too.
    // Never uc_emu_stop from here: Unicorn would run the whole block, and this access, again.
    // The board's time after an access is access_time(): the read settled everything on entry.
    // What last_read_ keeps of the access is written first (nothing reads it meanwhile) and
    // read back for the board's call: nothing but this is kept in registers across calls.
    uint32_t bus_read(uint32_t addr, unsigned width) {
        LastRead& r = last_read_;
        r.addr = addr;
        r.width = width;
        r.block = last_block_;
        r.depth = depth_;
        sync_time();
        r.value = board_.read(r.addr, r.width);
        r.at = board_.access_time();
        note_access(r.addr, false);
        return r.value;
    }
    void bus_write(uint32_t addr, uint32_t value, unsigned width) {
        sync_time();
        board_.write(addr, value, width);
        last_read_.block = kNoBlock;   // a poll loop writes nothing
        note_access(addr, true);
    }
    // Each access may have scheduled an event sooner than the one the slice was cut for.
    void note_access(uint32_t addr, bool write) {
        if (counters_.polls_skipped != polls_skipped_) board_ran_polls();
        const Time next = board_.scheduler().next();
        if (next < slice_event_) cut_slice(next);
        if (last_slot_->accesses < kNativeAfter) ++last_slot_->accesses;
        if (depth_ && keep_handler_stats) touch(addr, write);
    }
    void board_ran_polls();
    // Out of line: the accesses' own code keeps little in registers across the board's calls.
    [[gnu::noinline]] void cut_slice(Time next);
    void touch(uint32_t addr, bool write);
    uint64_t poll_state() const;
    void restore_flash();

    Board& board_;
    Counters& counters_;         // the board's, read at every access (counters() settles the time first)
    uc_engine* uc_ = nullptr;
    const ElfImage* image_ = nullptr;
    struct Mapped {
        uint32_t base, size;
        uint8_t* bytes;
    };
    std::vector<Mapped> memories_;
    struct Page {
        ArmCpu* cpu;
        uint32_t base;
    };
    std::vector<std::unique_ptr<Page>> pages_;        // peripheral pages mapped so far
    std::map<uint32_t, std::function<void()>> breakpoints_;
    // A slot per halfword of the image's code, direct-mapped (load() sizes it): blocks that
    // shared a slot pushed each other out, and with the slot went the count of accesses that
    // lets a block begin a run in C++ and the link that lets a run go on through it.
    static constexpr size_t kDecodeCache = 4096, kMaxDecodeCache = size_t(1) << 16;
    std::vector<Block> decode_cache_ = std::vector<Block>(kDecodeCache);
    uint32_t decode_mask_ = kDecodeCache - 1;
    Block& cache_slot(uint32_t addr) { return decode_cache_[(addr >> 1) & decode_mask_]; }
    const Block& cache_slot(uint32_t addr) const { return decode_cache_[(addr >> 1) & decode_mask_]; }
    Block uncached_;
    std::vector<CountedLoop> counted_loops_;
    std::map<uint32_t, int> counted_at_;   // loop heads in flash looked at so far; -1: not a counted loop
    std::deque<ThumbBlock> thumb_blocks_;   // a deque: the blocks in the decode cache point into it
    std::map<uint64_t, const ThumbBlock*> thumb_at_;   // addr << 32 | size of flash blocks looked at; null: not decodable
    ThumbBlock::Regs* native_regs_ = nullptr;   // the registers while blocks run in C++
    Block no_block_;                  // last_slot_ before any block has run
    Block* last_slot_ = &no_block_;   // the decoded block that ran last
    uint32_t no_native_at_ = 0;       // an instruction left to the emulator once (it faults)
    uint32_t loads_ = 0;              // loads through load() of the block running in C++
    uint32_t poll_read_ = 0;          // ... the peripheral register its last load read; 0: memory
    bool memories_windowed_ = true;   // every memory has a window: blocks in C++ access them themselves
    LastRead last_read_;
    static constexpr size_t kFixedPasses = 16;
    FixedPass fixed_passes_[kFixedPasses];
    KeptQuotient pass_quotient_;      // the run-forward's division
    AheadPort ahead_port_;            // kept: a port's windows are too many to clear per pass

    uint64_t instructions_ = 0;
    uint64_t slices_ = 0;
    uint64_t polls_skipped_ = 0;      // the board's poll counters when last looked at
    Time poll_time_skipped_ = 0;
    uint32_t unpaid_cycles_ = 0;      // executed but not yet charged to the board
    int64_t slice_left_ = 0;          // instructions before the slice ends at the next event
    mutable Time cap_cycle_ = 0;      // the cycle time budget()'s cap was worked out for
    mutable uint32_t cap_ = 1;
    Time slice_event_ = kNever;       // the event the slice was cut for
    bool stop_wanted_ = false;        // end the slice at the next block boundary
    bool irq_wanted_ = false;         // an interrupt waits for PRIMASK to clear
    bool running_ = false;
    bool spinning_ = false;
    uint32_t last_block_ = 0;         // start of the last block that ran
    uint32_t wfi_end_ = 0;            // end of the last block when it ended in WFI
    struct FlashRestore {
        uint32_t addr;
        uint32_t bytes;
        int size;
    };
    std::vector<FlashRestore> flash_restore_;
    std::vector<Frame> frames_;
    size_t depth_ = 0;                // frames_.size(), kept for the accesses that note it
    std::map<int, std::map<std::string, PathStats>> handler_stats_;
    uint32_t stack_top_ = 0;
    uint32_t stack_floor_ = 0;        // lowest address the stack may reach (end of the zeroed data)
    bool precise_fault_ = false;      // the fault message already names the instruction
    bool code_in_ram_ = false;        // a block ran from RAM: its stores go through the engine

    // Debugging
    Debugger* debugger_ = nullptr;
    std::map<uint32_t, uc_hook> debug_breaks_;
    struct Watchpoint {
        int kind;
        uint32_t addr, len;
        uc_hook hook;
    };
    std::vector<Watchpoint> watchpoints_;
    uc_hook trace_hook_ = 0;          // on every instruction, while stepping or watching
    bool trace_hooked_ = false;
    bool code_hooked_ = false;        // some code hook exists (see stop_before)
    uint32_t resume_at_ = 0;          // where a slice stopped by stop_before resumes; 0: PC is right
    int step_left_ = -1;              // instructions to execute before the step stops; -1: not stepping
    bool watch_hit_ = false;          // the last instruction touched a watched range
    DebugStop watch_stop_, pending_stop_;
    bool stop_pending_ = false;
    uint32_t last_block_end_ = 0;
    uint32_t time_credit_ = 0;        // cycles charged for instructions a debugger stop kept from running
};

// Instructions until the next event, a millisecond's worth at most (worked out once a clock).
// Inline: every poll run forward cuts its slice again.
inline uint32_t ArmCpu::budget(Time now, Time next) const {
    const Time cycle = board_.cycle_time();
    if (cycle != cap_cycle_) work_out_cap(cycle);
    if (next == kNever) return cap_;
    if (next <= now) return 1;
    const Time left = next - now;
    if (left >= Time(cap_) * cycle) return cap_;
    return uint32_t((left + cycle - 1) / cycle);
}

// Data accesses of blocks run here that are not in the memory windows the blocks
// read and write themselves: peripherals, stores to flash, and any memory left
// without a window.
[[gnu::always_inline]] inline uint32_t ArmCpu::load(uint32_t addr, unsigned width) {
    ++loads_;
    if (__builtin_expect(!memories_windowed_, 0)) {
        uint32_t v = 0;
        if (unwindowed(addr, width, v)) return v;
    }
    poll_read_ = addr;
    if (!board_.bus().find(addr)) return board_.read(addr, width);   // reports the unmapped address
    return bus_read(addr, width);
}

// Flash (the first memory) has no writable window: a store there goes through the
// engine's write-protect hook. The other memories have windows unless one could not be.
[[gnu::always_inline]] inline void ArmCpu::store(uint32_t addr, uint32_t value, unsigned width) {
    const Mapped& flash = memories_.front();
    if (__builtin_expect(addr - flash.base < flash.size && addr - flash.base + width <= flash.size, 0)) {
        on_flash_write(uc_, UC_MEM_WRITE_PROT, addr, int(width), int64_t(value), this);
        std::memcpy(flash.bytes + (addr - flash.base), &value, width);
        return;
    }
    if (__builtin_expect(!memories_windowed_, 0))
        if (uint8_t* p = memory_at(addr, width)) {
            std::memcpy(p, &value, width);
            return;
        }
    if (!board_.bus().find(addr)) return board_.write(addr, value, width);
    bus_write(addr, value, width);
}

}  // namespace sim
