// The processor under a debugger: halting at slice boundaries, breakpoints as
// code hooks on their addresses, single steps and watchpoints through a hook on
// every instruction that exists only while one of them is active, and a fault
// that halts for the debugger instead of ending the run.
#include <algorithm>
#include <cstdio>

#include "arm_cpu.h"

namespace sim {

namespace {
constexpr uint32_t kWholeSpace = 0xFFFFFFFFu;
}

// Ends the slice before the block at addr runs. While any code hook exists Unicorn
// leaves PC stale at a block hook (and a write of PC there would cancel the stop), so
// the run loop sets it once Unicorn has returned.
void ArmCpu::stop_before(uc_engine* uc, uint64_t block) {
    uc_emu_stop(uc);
    if (code_hooked_) resume_at_ = uint32_t(block);
}

void ArmCpu::debug_boundary() {
    if (watch_hit_ && !stop_pending_) {
        // The watched access was the last instruction of a slice: the stop is here.
        pending_stop_ = watch_stop_;
        stop_pending_ = true;
    }
    watch_hit_ = false;
    if (!stop_pending_ && debugger_->attention()) {
        pending_stop_ = DebugStop{};
        stop_pending_ = true;
    }
    if (!stop_pending_) return;
    stop_pending_ = false;
    sync_time();
    resume_after_halt(debugger_->halted(pending_stop_));
}

void ArmCpu::halt_here(const DebugStop& why) {
    sync_time();
    resume_after_halt(debugger_->halted(why));
}

void ArmCpu::resume_after_halt(bool step) {
    step_left_ = step ? 1 : -1;
    update_trace_hook();
}

// A hook on every instruction is what stepping and watching need, and what nothing else may pay for.
void ArmCpu::update_trace_hook() {
    const bool wanted = step_left_ >= 0 || !watchpoints_.empty();
    if (wanted == trace_hooked_) return;
    if (wanted) {
        uc_hook_add(uc_, &trace_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(on_trace), this, 1, 0);
    } else {
        uc_hook_del(uc_, trace_hook_);
        // Translations made with the hook keep calling it: drop them.
        for (const Mapped& m : memories_) uc_ctl_remove_cache(uc_, m.base, uint64_t(m.base) + m.size);
    }
    trace_hooked_ = wanted;
    code_hooked_ = trace_hooked_ || !debug_breaks_.empty() || !breakpoints_.empty();
}

// Called from a code hook at pc, before the instruction there runs. The block hook has
// charged the whole block: what the stop keeps from running is refunded.
void ArmCpu::stop_for_debugger(const DebugStop& stop, uint32_t pc) {
    if (stop_pending_) return;
    pending_stop_ = stop;
    stop_pending_ = true;
    step_left_ = -1;
    watch_hit_ = false;
    if (pc >= last_block_ && pc < last_block_end_) {
        const uint32_t unrun = decode(pc, last_block_end_ - pc).instructions;
        instructions_ -= unrun;
        slice_left_ += unrun;
        const uint32_t refund = std::min(unrun, unpaid_cycles_);
        unpaid_cycles_ -= refund;
        time_credit_ += unrun - refund;
    }
    uc_emu_stop(uc_);
}

void ArmCpu::on_debug_break(uc_engine*, uint64_t addr, uint32_t, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    if (cpu->debug_breaks_.count(uint32_t(addr))) cpu->stop_for_debugger(DebugStop{DebugStop::Breakpoint, 0, 0, {}}, uint32_t(addr));
}

void ArmCpu::on_trace(uc_engine*, uint64_t addr, uint32_t, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    if (cpu->watch_hit_) {
        cpu->stop_for_debugger(cpu->watch_stop_, uint32_t(addr));
    } else if (cpu->step_left_ == 0) {
        cpu->stop_for_debugger(DebugStop{DebugStop::Step, 0, 0, {}}, uint32_t(addr));
    } else if (cpu->step_left_ > 0) {
        --cpu->step_left_;
    }
}

// The access is done when the hook runs; the processor stops before the next instruction.
void ArmCpu::on_watch(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* self) {
    auto* cpu = static_cast<ArmCpu*>(self);
    const bool write = type == UC_MEM_WRITE;
    for (const Watchpoint& w : cpu->watchpoints_) {
        if (addr + uint64_t(size) <= w.addr || addr >= uint64_t(w.addr) + w.len) continue;
        if ((w.kind == 0 && !write) || (w.kind == 1 && write)) continue;
        cpu->watch_hit_ = true;
        cpu->watch_stop_ = DebugStop{DebugStop::Watchpoint, w.kind, std::max(uint32_t(addr), w.addr), {}};
        return;
    }
}

bool ArmCpu::set_breakpoint(uint32_t addr, bool insert) {
    auto it = debug_breaks_.find(addr);
    if (insert && it == debug_breaks_.end()) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_debug_break), this, addr, addr) != UC_ERR_OK)
            return false;
        debug_breaks_[addr] = h;
    } else if (!insert && it != debug_breaks_.end()) {
        uc_hook_del(uc_, it->second);
        debug_breaks_.erase(it);
    } else {
        return true;
    }
    uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + 4);
    code_hooked_ = trace_hooked_ || !debug_breaks_.empty() || !breakpoints_.empty();
    return true;
}

bool ArmCpu::set_watchpoint(int kind, uint32_t addr, uint32_t len, bool insert) {
    if (len == 0 || uint64_t(addr) + len > uint64_t(kWholeSpace) + 1) return false;
    if (insert) {
        const int types = kind == 0 ? UC_HOOK_MEM_WRITE : kind == 1 ? UC_HOOK_MEM_READ : (UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE);
        Watchpoint w{kind, addr, len, 0};
        if (uc_hook_add(uc_, &w.hook, types, reinterpret_cast<void*>(on_watch), this, addr, uint64_t(addr) + len - 1) !=
            UC_ERR_OK)
            return false;
        watchpoints_.push_back(w);
    } else {
        for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
            if (it->kind != kind || it->addr != addr || it->len != len) continue;
            uc_hook_del(uc_, it->hook);
            watchpoints_.erase(it);
            break;
        }
    }
    update_trace_hook();
    return true;
}

void ArmCpu::code_written(uint32_t addr, uint32_t len) {
    uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + len);
    for (Block& b : decode_cache_)
        if (b.addr < addr + len && b.addr + b.size > addr) b = Block{};
    // What was decoded from code is decoded again where it is next needed.
    thumb_at_.clear();
    counted_at_.clear();
    for (FixedPass& f : fixed_passes_) f = FixedPass{};
}

// With a debugger connected, a fault halts the processor where it happened, reported as
// a signal; the run ends (exit status 3) once the debugger is gone.
void ArmCpu::debug_fault(const std::string& what) {
    if (!debugger_->connected()) return;
    std::fprintf(stderr, "%s: firmware fault: %s (halted for the debugger)\n", board_.program, what.c_str());
    sync_time();
    const DebugStop stop{DebugStop::Fault, 0, 0, what};
    while (debugger_->connected()) debugger_->halted(stop);
}

}  // namespace sim
