#include "arm_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/nvic.h"
#include "board/lpc1768.h"

namespace sim {

namespace {

constexpr uint32_t kFlashBase = 0x00000000u;
constexpr uint32_t kRamBase = 0x10000000u;
constexpr uint32_t kAhbRamBase = 0x2007C000u;
constexpr uint32_t kPage = 0x1000u;
constexpr uint64_t kNoEnd = 0xFFFFFFFFu;      // an odd address: execution never stops there by itself
constexpr uint32_t kExcReturnBase = 0xFFFFFFF0u;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr uint32_t kThumb = 1u << 24;          // EPSR.T
constexpr uint32_t kStackRealigned = 1u << 9;  // stacked xPSR: a word was skipped to align the frame
constexpr uint32_t kItBits = 0x0600FC00u;
constexpr uint32_t kFrameWords = 8;
constexpr uint32_t kMaxSliceInstructions = 1000000;

// QEMU's exception numbers as UC_HOOK_INTR reports them.
constexpr uint32_t kExcpUndefined = 1, kExcpSvc = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7;

constexpr uint16_t kWfi = 0xBF30, kCpsieI = 0xB662, kBranchSelf = 0xE7FE;

bool is_32bit(uint16_t first_half) { return (first_half & 0xF800u) >= 0xE800u; }

std::string hex(uint32_t v, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

ArmCpu::ArmCpu(Board& board) : board_(board), counters_(board.counters()) {
    board_.on_interrupt_pending = [this] {
        if (board_.nvic().next_to_take() < 0) return;
        if (primask()) irq_wanted_ = true;
        else stop_wanted_ = true;
    };
    board_.poll_state = [this] { return poll_state(); };
}

ArmCpu::~ArmCpu() {
    board_.on_interrupt_pending = nullptr;
    board_.poll_state = nullptr;
    if (uc_) uc_close(uc_);
}

bool ArmCpu::load(const ElfImage& image, std::string& error) {
    Memory& rom = flash(board_);
    uint64_t code_end = 0;
    for (const ElfImage::Segment& s : image.segments()) {
        if (s.load_address < kFlashBase || uint64_t(s.load_address) + s.bytes.size() > rom.bytes().size()) {
            error = "the image has " + std::to_string(s.bytes.size()) + " bytes to load at " + hex(s.load_address) +
                    ", outside the 512 KiB flash";
            return false;
        }
        std::copy(s.bytes.begin(), s.bytes.end(), rom.bytes().begin() + s.load_address);
        code_end = std::max<uint64_t>(code_end, s.load_address + s.bytes.size());
    }
    size_t slots = kDecodeCache;
    while (slots < code_end / 2 && slots < kMaxDecodeCache) slots *= 2;
    decode_cache_.assign(slots, Block{});
    decode_mask_ = uint32_t(slots - 1);
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_);
    // UC_MODE_MCLASS would give a Cortex-M33 whatever the model; the model is set before anything runs.
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
    if (err != UC_ERR_OK) {
        error = std::string("cannot start the processor emulator: ") + uc_strerror(err);
        return false;
    }
    image_ = &image;
    map_memory(kFlashBase, rom, false);
    map_memory(kRamBase, local_ram(board_), true);
    if (const Bus::Region* r = board_.bus().find(kAhbRamBase))
        if (auto* m = dynamic_cast<Memory*>(r->device)) map_memory(kAhbRamBase, *m, true);

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(on_flash_write), this, kFlashBase,
                kFlashBase + rom.bytes().size() - 1);

    stack_top_ = rom.read(0, 4);
    stack_floor_ = image.address_of("_ebss").value_or(kRamBase);
    return true;
}

void ArmCpu::map_memory(uint32_t base, Memory& mem, bool writable) {
    const uint32_t prot = writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map_ptr(uc_, base, mem.bytes().size(), prot, mem.bytes().data());
    memories_.push_back({base, uint32_t(mem.bytes().size()), mem.bytes().data()});
    if (!window(base, uint32_t(mem.bytes().size()), mem.bytes().data(), writable)) memories_windowed_ = false;
}

// A page of the board's bus that is not plain memory reaches the models through the board,
// which moves time, checks power and reports unknown registers as in the host build.
bool ArmCpu::map_bus_page(uint32_t addr) {
    if (!board_.bus().find(addr)) return false;
    pages_.push_back(std::make_unique<Page>(Page{this, addr & ~(kPage - 1)}));
    Page* p = pages_.back().get();
    return uc_mmio_map(uc_, p->base, kPage, on_mmio_read, p, on_mmio_write, p) == UC_ERR_OK;
}

void ArmCpu::reset() {
    Memory& ram = local_ram(board_);
    for (size_t i = 0; i + 4 <= ram.bytes().size(); i += 4) std::memcpy(&ram.bytes()[i], &kStackPaint, 4);
    const uint32_t sp = read_word(0, "the initial stack pointer"), pc = read_word(4, "the reset vector");
    write_reg(UC_ARM_REG_SP, sp);
    write_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    write_reg(UC_ARM_REG_XPSR, kThumb);
    write_reg(UC_ARM_REG_PRIMASK, 0);
    write_reg(UC_ARM_REG_PC, pc & ~1u);
    if (!(pc & 1u)) {
        precise_fault_ = true;
        board_.fault("the reset vector " + hex(pc) + " is not a Thumb address");
    }
    frames_.clear();
    depth_ = 0;
}

uint32_t ArmCpu::reg(int uc_reg) const {
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg, &v);
    return v;
}

void ArmCpu::write_reg(int uc_reg, uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

bool ArmCpu::primask() const { return reg(UC_ARM_REG_PRIMASK) & 1u; }

bool ArmCpu::it_block() const { return reg(UC_ARM_REG_XPSR) & kItBits; }

uint32_t ArmCpu::read_word(uint32_t addr, const char* what) {
    uint32_t v = 0;
    if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK) fault(std::string("cannot read ") + what + " at " + hex(addr));
    return v;
}

void ArmCpu::write_word(uint32_t addr, uint32_t value, const char* what) {
    if (uc_mem_write(uc_, addr, &value, 4) != UC_ERR_OK) fault(std::string("cannot write ") + what + " at " + hex(addr));
}

void ArmCpu::break_at(uint32_t addr, std::function<void()> fn) {
    breakpoints_[addr] = std::move(fn);
    code_hooked_ = true;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_breakpoint), this, addr, addr);
}

void ArmCpu::stop() {
    running_ = false;
    stop_wanted_ = true;
}

// ---- the run loop ---------------------------------------------------------------

// The most instructions a slice runs at the clock of `cycle` (budget()).
void ArmCpu::work_out_cap(Time cycle) const {
    cap_cycle_ = cycle;
    cap_ = uint32_t(std::min<uint64_t>(kMaxSliceInstructions, std::max<Time>(1, kMs / cycle)));
}

void ArmCpu::run() {
    auto report = board_.on_fault;
    board_.on_fault = [this, report](const std::string& what) {
        const std::string full = precise_fault_ ? what : what + " (in the code block at " + where(last_block_) + ")";
        if (debugger_) debug_fault(full);   // the debugger looks at the faulted processor first
        if (report) report(full);
        std::fflush(stdout);
        std::fprintf(stderr, "%s: firmware fault: %s\n", board_.program, full.c_str());
        std::exit(3);
    };
    running_ = true;
    while (running_) {
        if (debugger_) debug_boundary();
        take_interrupts(reg(UC_ARM_REG_PC));
        begin_slice();
        ++slices_;
        const uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, kNoEnd, 0, 0);
        if (resume_at_) write_reg(UC_ARM_REG_PC, std::exchange(resume_at_, 0u));
        restore_flash();
        sync_time();
        const uint32_t pc = reg(UC_ARM_REG_PC);
        if (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) {
            uint16_t op = 0;
            uc_mem_read(uc_, pc, &op, 2);
            fault("undefined instruction " + hex(op, 4) + " at " + where(pc));
        }
        if (err != UC_ERR_OK) fault(std::string(uc_strerror(err)) + " at " + where(pc));
        if (spinning_) idle(true);
        else if (wfi_end_ && wfi_end_ == pc) idle(false);
    }
    board_.on_fault = report;
}

// An interrupt cannot be taken inside an IT block: the slice is one block, then a look again.
void ArmCpu::begin_slice() { begin_slice(it_block()); }

void ArmCpu::begin_slice(bool in_it_block) {
    Nvic& nvic = board_.nvic();
    slice_left_ = in_it_block ? 1 : budget();
    slice_event_ = board_.scheduler().next();
    stop_wanted_ = false;
    spinning_ = false;
    wfi_end_ = 0;
    irq_wanted_ = nvic.anything_pending() && nvic.next_to_take() >= 0;
}

// Without a debugger, breakpoints or watchpoints, the run loop's work between two slices
// (time, pending interrupts, the next budget) can be done in the block hook before the
// block runs, and the engine goes on without a stop and a restart.
bool ArmCpu::slices_in_hook() const { return running_ && !debugger_ && !code_hooked_ && watchpoints_.empty(); }

// The next slice, begun in the block hook before the block at `resume` runs. True when a
// handler was entered: the block does not run, execution goes on at the handler.
bool ArmCpu::next_slice_in_hook(uint32_t resume) {
    sync_time();
    const bool entered = take_interrupts(resume);
    begin_slice();
    return entered;
}

// WFI alone in a block, in the hook before it runs: the sleep is done here and the engine
// goes on at the handler it wakes for, or after the WFI, without halting.
void ArmCpu::wfi_in_hook(uint32_t addr) {
    sync_time();
    board_.wfi();
    if (!next_slice_in_hook(addr + 2)) write_reg(UC_ARM_REG_PC, (addr + 2) | 1u);
}

void ArmCpu::idle(bool spinning) {
    if (spinning) {
        const uint32_t pc = reg(UC_ARM_REG_PC);
        if (!frames_.empty()) {
            const int exc = frames_.back().exception;
            const std::string name = image_->describe(pc);
            fault("reached " + (name.empty() ? "" : name + " at ") + hex(pc) + ", an endless loop, in exception " +
                  std::to_string(exc) +
                  (exc >= Nvic::kIrqBase ? " (interrupt " + std::to_string(exc - Nvic::kIrqBase) + ")" : ""));
        }
        if (primask()) fault("an endless loop with interrupts masked at " + where(pc));
    }
    // WFI, or a branch to itself in thread mode, which only an interrupt leaves.
    board_.wfi();
}

bool ArmCpu::take_interrupts(uint32_t resume) {
    Nvic& nvic = board_.nvic();
    bool entered = false;
    while (nvic.anything_pending()) {
        const int exc = nvic.next_to_take();
        if (exc < 0 || primask() || it_block()) break;
        enter(exc, entered ? reg(UC_ARM_REG_PC) : resume);
        entered = true;
    }
    return entered;
}

void ArmCpu::read_regs(const int* ids, uint32_t* values, int n) const {
    void* ptrs[kFrameWords + 1];
    for (int i = 0; i < n; ++i) ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, n);
}

void ArmCpu::write_regs(const int* ids, const uint32_t* values, int n) {
    void* ptrs[kFrameWords + 1];
    for (int i = 0; i < n; ++i) ptrs[i] = const_cast<uint32_t*>(&values[i]);
    uc_reg_write_batch(uc_, const_cast<int*>(ids), ptrs, n);
}

// The bytes of a RAM bank behind [addr, addr + size), or null. The stack frames are moved
// there directly, past the engine: no translated code lives in RAM to be told of a store.
uint8_t* ArmCpu::data_ram(uint32_t addr, uint32_t size) {
    if (code_in_ram_) return nullptr;
    for (size_t i = 1; i < memories_.size(); ++i) {
        const Mapped& m = memories_[i];
        if (addr >= m.base && uint64_t(addr - m.base) + size <= m.size) return m.bytes + (addr - m.base);
    }
    return nullptr;
}

// Exception entry as the Cortex-M3 does it: R0-R3, R12, LR, the return address and xPSR
// pushed on the main stack (8-byte aligned, the skipped word flagged in the stacked xPSR),
// EXC_RETURN in LR, the exception number in IPSR, the handler from the vector table.
void ArmCpu::enter(int exception, uint32_t return_address) {
    static const int kStacked[kFrameWords + 1] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                  UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR,
                                                  UC_ARM_REG_SP};
    uint32_t frame[kFrameWords + 1];
    read_regs(kStacked, frame, kFrameWords + 1);
    frame[6] = return_address;
    static const int kEntry[4] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
    uint32_t entry[4];
    stack(exception, frame, frame[kFrameWords], entry);
    write_regs(kEntry, entry, 4);
    entered(exception);
}

// Pushes frame (R0-R3, R12, LR, the return address, xPSR) below sp; entry: SP, LR, xPSR
// and PC (with the Thumb bit: a write from a hook goes on in Thumb state) of the handler.
void ArmCpu::stack(int exception, uint32_t* frame, uint32_t sp, uint32_t* entry) {
    const bool realign = sp & 4u;
    const uint32_t frame_at = (sp - 4 * kFrameWords) & ~4u;
    frame[7] = (frame[7] & ~kStackRealigned) | (realign ? kStackRealigned : 0);
    if (uint8_t* at = data_ram(frame_at, 4 * kFrameWords)) std::memcpy(at, frame, 4 * kFrameWords);
    else if (uc_mem_write(uc_, frame_at, frame, 4 * kFrameWords) != UC_ERR_OK)
        fault("exception " + std::to_string(exception) + ": stacking at " + hex(frame_at) + " failed (SP " + hex(sp) + ")");

    uint32_t handler = 0;
    if (!word(4u * uint32_t(exception), handler)) handler = read_word(4u * uint32_t(exception), "a vector");
    if (!handler) fault("no handler in vector slot " + std::to_string(exception));
    if (!(handler & 1u))
        fault("vector slot " + std::to_string(exception) + " holds " + hex(handler) + ", not a Thumb address");
    const uint32_t values[4] = {frame_at, frames_.empty() ? kExcReturnThread : kExcReturnHandler,
                                (frame[7] & 0xF8000000u) | kThumb | uint32_t(exception), handler | 1u};
    std::memcpy(entry, values, sizeof values);
}

// The handler entered: the interrupt controller told, the entry's cost charged.
void ArmCpu::entered(int exception) {
    board_.nvic().enter(exception);
    ++board_.counters().interrupts;
    frames_.push_back({exception, instructions_, 0, {}});
    depth_ = frames_.size();
    unpaid_cycles_ += board_.costs.irq_entry;
    sync_time();
}

void ArmCpu::exception_return(uint32_t exc_return) {
    static const int kRestored[kFrameWords + 1] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                                   UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR,
                                                   UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
    uint32_t restored[kFrameWords + 1];
    unstack(exc_return, reg(UC_ARM_REG_SP), restored);
    write_regs(kRestored, restored, kFrameWords + 1);
    returned();
}

// What an exception return with SP at sp restores: R0-R3, R12, LR, SP, xPSR and PC in that order.
void ArmCpu::unstack(uint32_t exc_return, uint32_t sp, uint32_t* restored) {
    if (frames_.empty()) fault("EXC_RETURN " + hex(exc_return) + " in thread mode (in the code block at " +
                               where(last_block_) + ")");
    const bool to_thread = exc_return == kExcReturnThread;
    if (!to_thread && exc_return != kExcReturnHandler)
        fault("unsupported EXC_RETURN " + hex(exc_return) + " (only the main stack is used)");
    if (to_thread != (frames_.size() == 1))
        fault("EXC_RETURN " + hex(exc_return) + " with " + std::to_string(frames_.size()) + " handlers active");

    uint32_t frame[kFrameWords];
    if (const uint8_t* at = data_ram(sp, 4 * kFrameWords)) std::memcpy(frame, at, 4 * kFrameWords);
    else if (uc_mem_read(uc_, sp, frame, 4 * kFrameWords) != UC_ERR_OK) fault("unstacking at " + hex(sp) + " failed");
    const uint32_t values[kFrameWords + 1] = {frame[0], frame[1], frame[2], frame[3], frame[4], frame[5],
                                              sp + 4 * kFrameWords + ((frame[7] & kStackRealigned) ? 4 : 0),
                                              (frame[7] & ~kStackRealigned) | kThumb, frame[6] | 1u};
    std::memcpy(restored, values, sizeof values);
}

// The handler left: the interrupt controller told, its cost counted.
void ArmCpu::returned() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    depth_ = frames_.size();
    board_.nvic().leave(done.exception);
    if (keep_handler_stats) count_handler(done);
    // Tail-chaining: a pending interrupt is taken at the next boundary, before the return address runs.
    if (board_.nvic().anything_pending() && board_.nvic().next_to_take() >= 0 && !primask()) stop_wanted_ = true;
}

void ArmCpu::count_handler(Frame& done) {
    const uint64_t spent = instructions_ - done.start - done.nested;
    if (!frames_.empty()) frames_.back().nested += instructions_ - done.start;
    std::sort(done.touched.begin(), done.touched.end());
    std::string path;
    for (uint64_t t : done.touched) path += (path.empty() ? "" : " ") + std::string(t & 1 ? "W" : "R") + hex(uint32_t(t >> 1)).substr(2);
    PathStats& s = handler_stats_[done.exception][path];
    ++s.calls;
    s.instructions += spent;
    s.most = std::max(s.most, spent);
}

// ---- blocks ------------------------------------------------------------------------

const uint8_t* ArmCpu::code(uint32_t addr, uint32_t size) const {
    for (const Mapped& m : memories_)
        if (addr >= m.base && uint64_t(addr - m.base) + size <= m.size) return m.bytes + (addr - m.base);
    return nullptr;
}

// Blocks in flash are decoded once: flash does not change under the firmware.
ArmCpu::Block& ArmCpu::decoded(uint32_t addr, uint32_t size) {
    if (addr >= memories_.front().size) {
        uncached_ = decode(addr, size);
        return uncached_;
    }
    Block& slot = cache_slot(addr);
    if (slot.addr != addr || slot.size != size || !slot.instructions) {
        // A block cut at another size: the passes kept were charged by the old blocks.
        if (slot.addr == addr && slot.instructions)
            for (FixedPass& f : fixed_passes_) f = FixedPass{};
        slot = decode(addr, size);
        slot.counted = counted_loop_at(addr);
        slot.native = thumb_block_at(addr, size);
        if (slot.native) slot.stores = slot.native->stores();
        slot.chains = slot.instructions && !slot.spins && !counted_forward(slot) && (slot.native || sleeps(slot));
        slot.polls_ahead = slot.pure_poll && slot.native && slot.native->loads() == 1;
    }
    return slot;
}

int ArmCpu::counted_loop_at(uint32_t addr) {
    auto it = counted_at_.find(addr);
    if (it != counted_at_.end()) return it->second;
    int index = -1;
    const Mapped& rom = memories_.front();
    if (auto loop = CountedLoop::decode(rom.bytes + addr, addr, rom.size - addr)) {
        counted_loops_.push_back(*loop);
        index = int(counted_loops_.size()) - 1;
    }
    counted_at_[addr] = index;
    return index;
}

// Between two interrupts only the processor's own stores change a word of memory,
// and a counted loop has none.
bool ArmCpu::word(uint32_t addr, uint32_t& value) const {
    const uint8_t* p = code(addr, 4);
    if (!p) return false;
    std::memcpy(&value, p, 4);
    return true;
}

// Runs the passes of a counted loop that the slice has room for at once: the registers,
// flags, instruction count and cycles as that many passes leave them. The slice keeps at
// least one instruction, so it ends at the block boundary it would have ended at.
void ArmCpu::run_loop_forward(const CountedLoop& loop) {
    const uint32_t n = loop.instructions();
    if (slice_left_ <= int64_t(n) * 2 || loop.polls_registers()) return;
    static const int kIds[14] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                 UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_XPSR};
    uint32_t values[14];
    void* ptrs[14];
    for (int i = 0; i < 14; ++i) ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kIds), ptrs, 14);
    CountedLoop::State s;
    std::memcpy(s.r, values, sizeof s.r);
    s.nzcv = values[13] & 0xF0000000u;
    const uint64_t k = loop.advance(s, uint64_t(slice_left_ - 1) / n, *this);
    if (!k) return;
    std::memcpy(values, s.r, sizeof s.r);
    // The flags in the whole xPSR: a write of APSR alone makes the engine translate a
    // handler's exception return as in handler mode, which on_interrupt does not expect.
    values[13] = (values[13] & ~0xF0000000u) | s.nzcv;
    uc_reg_write_batch(uc_, const_cast<int*>(kIds), ptrs, 14);
    slice_left_ -= int64_t(k * n);
    unpaid_cycles_ += uint32_t(k * n);
    instructions_ += k * n;
}

ArmCpu::Block ArmCpu::decode(uint32_t addr, uint32_t size) const {
    Block b;
    b.addr = addr;
    b.size = size;
    const uint8_t* p = code(addr, size);
    if (!p) {
        b.instructions = std::max(1u, size / 2);
        return b;
    }
    auto half = [p](uint32_t off) { return uint16_t(p[off] | p[off + 1] << 8); };
    bool last_wfi = false;
    for (uint32_t off = 0; off + 2 <= size; ++b.instructions) {
        const uint16_t hw = half(off);
        if (is_32bit(hw) && off + 4 <= size) {
            const uint16_t hw2 = half(off + 2);
            if ((hw & 0xFFF0u) == 0xF380u && hw2 == 0x8810u) b.unmasks = true;  // MSR PRIMASK, Rn
            last_wfi = false;
            off += 4;
        } else {
            if (hw == kCpsieI) b.unmasks = true;
            last_wfi = hw == kWfi;
            off += 2;
        }
    }
    b.ends_in_wfi = last_wfi;
    b.pure_poll = pure_poll(p, addr, size, &b.poll_inputs);
    b.spins = (size == 2 && half(0) == kBranchSelf) || (size == 4 && half(0) == 0xF7FFu && half(2) == 0xBFFEu);
    return b;
}

// A block that branches back to its own start and, on each pass, computes every
// register it writes from what it loads and from registers it never writes
// (LDR, LDRB, LDRH with an immediate offset, shifts, MOVS, compares, tests,
// AND/EOR/ORR/BIC/MVN, UXTB/UXTH; no store): a poll loop whose passes all
// leave the processor in the same state while the loads read the same values.
bool ArmCpu::pure_poll(const uint8_t* p, uint32_t addr, uint32_t size, uint16_t* inputs) {
    if (size < 4 || size > 32 || (size & 1u)) return false;
    auto half = [p](uint32_t off) { return uint16_t(p[off] | p[off + 1] << 8); };
    const uint16_t last = half(size - 2);
    // B<cond> back to the start: 1101 cond imm8, cond below 1110
    if ((last & 0xF000u) != 0xD000u || ((last >> 8) & 0xFu) >= 0xEu) return false;
    const int32_t target = int32_t(addr + size - 2 + 4) + int32_t(int8_t(last & 0xFFu)) * 2;
    if (uint32_t(target) != addr) return false;
    struct Op { bool ok; int dest; uint16_t sources; };   // dest -1: flags only
    auto op = [](uint16_t hw) -> Op {
        const int rd = hw & 7, rm = (hw >> 3) & 7;
        if (hw >= 0x6800u && hw < 0x7000u) return {true, rd, uint16_t(1u << rm)};   // LDR Rt, [Rn, #imm]
        if (hw >= 0x7800u && hw < 0x8000u) return {true, rd, uint16_t(1u << rm)};   // LDRB
        if (hw >= 0x8800u && hw < 0x9000u) return {true, rd, uint16_t(1u << rm)};   // LDRH
        if (hw < 0x1800u) return {true, rd, uint16_t(1u << rm)};                     // LSL/LSR/ASR #imm
        if ((hw & 0xF800u) == 0x2000u) return {true, (hw >> 8) & 7, 0};              // MOVS Rd, #imm
        if ((hw & 0xF800u) == 0x2800u) return {true, -1, uint16_t(1u << ((hw >> 8) & 7))};   // CMP Rn, #imm
        if ((hw & 0xFC00u) == 0x4000u) {
            const unsigned opc = (hw >> 6) & 0xFu;
            const uint16_t both = uint16_t((1u << rd) | (1u << rm));
            if (opc == 8 || opc == 10 || opc == 11) return {true, -1, both};                // TST, CMP, CMN
            if (opc == 0 || opc == 1 || opc == 12 || opc == 14) return {true, rd, both};    // AND, EOR, ORR, BIC
            if (opc == 15) return {true, rd, uint16_t(1u << rm)};                           // MVN
            return {false, 0, 0};
        }
        if ((hw & 0xFF80u) == 0xB280u) return {true, rd, uint16_t(1u << rm)};       // UXTH, UXTB
        return {false, 0, 0};
    };
    uint16_t written = 0;
    bool loads = false;
    for (uint32_t off = 0; off + 2 < size; off += 2) {
        const uint16_t hw = half(off);
        if (is_32bit(hw)) return false;
        const Op o = op(hw);
        if (!o.ok) return false;
        if (o.dest >= 0) written |= uint16_t(1u << o.dest);
        loads = loads || (hw >= 0x6800u && hw < 0x9000u && !(hw >= 0x7000u && hw < 0x7800u) && !(hw >= 0x8000u && hw < 0x8800u));
    }
    uint16_t fresh = 0;   // written on this pass before use
    uint16_t read = 0;    // read before written on this pass
    for (uint32_t off = 0; off + 2 < size; off += 2) {
        const Op o = op(half(off));
        if (o.sources & written & ~fresh) return false;   // depends on the pass before
        read |= uint16_t(o.sources & ~fresh);
        if (o.dest >= 0) fresh |= uint16_t(1u << o.dest);
    }
    if (inputs) *inputs = read;
    return loads;
}

void ArmCpu::on_block(uc_engine* uc, uint64_t addr, uint32_t size, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    if (addr >= cpu->memories_.front().size) cpu->code_in_ram_ = true;
    if (!cpu->flash_restore_.empty()) cpu->restore_flash();
    // Stopping here keeps this block from running: it runs in the next slice.
    if (cpu->stop_wanted_ || cpu->slice_left_ <= 0) {
        if (!cpu->slices_in_hook()) {
            cpu->stop_before(uc, addr);
            return;
        }
        if (cpu->next_slice_in_hook(uint32_t(addr))) return;   // a handler runs first
    }
    Block& b = cpu->decoded(uint32_t(addr), size);
    if (b.spins) {
        cpu->spinning_ = true;
        cpu->stop_before(uc, addr);
        return;
    }
    if (b.counted >= 0 && !cpu->code_hooked_ && !cpu->debugger_ && cpu->watchpoints_.empty())
        cpu->run_loop_forward(cpu->counted_loops_[size_t(b.counted)]);
    if (cpu->runs_natively(uint32_t(addr), b) || cpu->sleeps_natively(b)) return cpu->run_native(uint32_t(addr), b);
    cpu->charge(uint32_t(addr), b);
    // The engine's store to RAM costs about a thousand host instructions (it looks for
    // translations to drop): a block that stores is as worth running here as one that
    // accesses peripherals.
    if (b.accesses < kNativeAfter) b.accesses += b.stores;
    if (b.ends_in_wfi && size == 2 && cpu->slices_in_hook() && !cpu->it_block()) cpu->wfi_in_hook(uint32_t(addr));
}

void ArmCpu::on_breakpoint(uc_engine* uc, uint64_t addr, uint32_t, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    auto it = cpu->breakpoints_.find(uint32_t(addr));
    if (it == cpu->breakpoints_.end()) return;
    cpu->sync_time();
    it->second();
    if (!cpu->running_) uc_emu_stop(uc);
}

// A branch to an EXC_RETURN value arrives as a prefetch abort at that address.
void ArmCpu::on_interrupt(uc_engine*, uint32_t intno, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    const uint32_t pc = cpu->reg(UC_ARM_REG_PC);
    if (intno == kExcpPrefetchAbort && pc >= kExcReturnBase) {
        cpu->exception_return(pc | 1u);
        return;
    }
    const char* what = intno == kExcpUndefined     ? "undefined instruction"
                       : intno == kExcpSvc          ? "SVC (no supervisor calls in this firmware)"
                       : intno == kExcpPrefetchAbort ? "instruction fetch abort"
                       : intno == kExcpDataAbort    ? "data abort"
                       : intno == kExcpBkpt         ? "breakpoint instruction"
                                                    : nullptr;
    cpu->fault(std::string(what ? what : "processor exception " + std::to_string(intno)) + " at " + cpu->where(pc));
}

bool ArmCpu::on_unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    const uint32_t a = uint32_t(addr);
    if (type == UC_MEM_FETCH_UNMAPPED && a >= kExcReturnBase) return false;  // on_interrupt returns
    if (cpu->map_bus_page(a)) return true;
    // The board reports the access as the host build does, and stops.
    if (type == UC_MEM_WRITE_UNMAPPED) cpu->board_.write(a, uint32_t(value), unsigned(size));
    else if (type == UC_MEM_READ_UNMAPPED) cpu->board_.read(a, unsigned(size));
    cpu->board_.fault("bus fault: instruction fetch from unmapped address " + hex(a));
}

// Flash ignores writes (with the flash model's warning); Unicorn has already been told to
// go ahead, so the old bytes are put back before the next block runs.
bool ArmCpu::on_flash_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    FlashRestore r{uint32_t(addr), 0, std::min(size, 4)};
    std::memcpy(&r.bytes, flash(cpu->board_).bytes().data() + r.addr, size_t(r.size));
    cpu->flash_restore_.push_back(r);
    cpu->sync_time();
    cpu->board_.write(r.addr, uint32_t(value), unsigned(r.size));
    return true;
}

void ArmCpu::restore_flash() {
    uint8_t* rom = flash(board_).bytes().data();
    for (auto it = flash_restore_.rbegin(); it != flash_restore_.rend(); ++it) std::memcpy(rom + it->addr, &it->bytes, size_t(it->size));
    flash_restore_.clear();
}

// ---- peripherals -----------------------------------------------------------------

uint64_t ArmCpu::on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* page) {
    auto* p = static_cast<Page*>(page);
    return p->cpu->bus_read(p->base + uint32_t(offset), size);
}

void ArmCpu::on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* page) {
    auto* p = static_cast<Page*>(page);
    p->cpu->bus_write(p->base + uint32_t(offset), uint32_t(value), size);
}

// 0 in a pure poll loop (every pass leaves the same state); else the registers a
// loop could count in, and the block it runs: equal at two polls one cycle apart
// only when the loop keeps no count of its passes.
uint64_t ArmCpu::poll_state() const {
    if (last_slot_->pure_poll) return 0;   // the block running: the board asks during its read
    static int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                        UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    constexpr int kRegs = sizeof ids / sizeof ids[0];
    uint32_t values[kRegs] = {};
    if (native_regs_) {
        std::memcpy(values, native_regs_->r, sizeof values);   // R0-R12, SP, LR in that order
    } else {
        void* ptrs[kRegs];
        for (int i = 0; i < kRegs; ++i) ptrs[i] = &values[i];
        uc_reg_read_batch(uc_, ids, ptrs, kRegs);
    }
    uint64_t h = 1469598103934665603ull ^ last_block_;
    for (uint32_t v : values) h = (h ^ v) * 1099511628211ull;
    return h | 1u;
}

// The board ran a poll loop forward: the slice is shorter by that time, and the
// loop's instructions count as executed.
void ArmCpu::board_ran_polls() {
    Counters& c = board_.counters();
    const uint64_t reads = c.polls_skipped - polls_skipped_;
    const Time skipped = c.poll_time_skipped - poll_time_skipped_;
    polls_skipped_ = c.polls_skipped;
    poll_time_skipped_ = c.poll_time_skipped;
    instructions_ += skipped / board_.cycle_time() - reads * board_.costs.bus_access;
    slice_event_ = board_.scheduler().next();
    slice_left_ = std::min<int64_t>(slice_left_, budget());
}

// An access scheduled an event sooner than the one the slice was cut for.
void ArmCpu::cut_slice(Time next) {
    slice_event_ = next;
    slice_left_ = std::min<int64_t>(slice_left_, budget());
}

// The registers a handler reads and writes name its path in the statistics.
void ArmCpu::touch(uint32_t addr, bool write) {
    const uint64_t key = uint64_t(addr) << 1 | (write ? 1u : 0u);
    auto& t = frames_.back().touched;
    if (std::find(t.begin(), t.end(), key) == t.end()) t.push_back(key);
}

// ---- reports -----------------------------------------------------------------------

void ArmCpu::fault(const std::string& what) {
    precise_fault_ = true;
    board_.fault(what);
}

std::string ArmCpu::where(uint32_t addr) const {
    const std::string name = image_ ? image_->describe(addr) : "";
    return name.empty() ? hex(addr) : hex(addr) + " (" + name + ")";
}

uint32_t ArmCpu::stack_high_water() const {
    Memory& ram = local_ram(board_);
    for (uint32_t a = stack_floor_; a + 4 <= stack_top_; a += 4) {
        uint32_t w;
        std::memcpy(&w, ram.bytes().data() + (a - kRamBase), 4);
        if (w != kStackPaint) return stack_top_ - a;
    }
    return 0;
}

}  // namespace sim
