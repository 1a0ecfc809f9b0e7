#include "gdb_target.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Names the sockets and the state of a debugging session that a reset hands to the new process.
constexpr const char* kHandover = "LPC1768_SIM_GDB";
constexpr uint32_t kThumbState = 1u << 24;
// How often a running board looks for the interrupt byte or a new client.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

constexpr int kUcRegister[gdb::kRegisters] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,      UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,      UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

gdb::Stop::Kind fault_signal(const std::string& what) {
    if (what.find("bus fault") != std::string::npos) return gdb::Stop::BusFault;
    if (what.find("undefined instruction") != std::string::npos) return gdb::Stop::Undefined;
    return gdb::Stop::Fault;
}

}  // namespace

GdbTarget::GdbTarget(Board& board, ArmCpu& cpu, Frontend& front)
    : board_(board), cpu_(cpu), front_(front), server_(*this) {}

bool GdbTarget::start(const std::string& port, std::string& error) {
    if (const char* handed = std::getenv(kHandover)) {
        const std::string state = handed;
        unsetenv(kHandover);
        const size_t last = state.rfind(',');
        if (last != std::string::npos && server_.adopt(state.substr(0, last))) {
            halt_at_reset_ = halt_at_reset_ || state.substr(last + 1) == "1";
            // fall through to the hooks
        } else if (!server_.listen(port, error)) {
            return false;
        }
    } else if (!server_.listen(port, error)) {
        return false;
    }
    cpu_.attach(this);
    server_.on_signal = [this] {
        if (board_.stop_requested() && board_.on_stop_request) board_.on_stop_request();
    };
    front_.wait_readable = [this](int fd) { wait_readable(fd); };
    front_.at_exit.push_back([this](std::string&) {
        setenv(kHandover, (server_.hand_over() + (halted_ ? ",1" : ",0")).c_str(), 1);
        return true;
    });
    return true;
}

bool GdbTarget::attention() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kPollEvery;
    return server_.poll();
}

bool GdbTarget::halted(const ArmCpu::DebugStop& why) {
    gdb::Stop stop;
    switch (why.kind) {
    case ArmCpu::DebugStop::Requested: stop = server_.requested(); break;
    case ArmCpu::DebugStop::Breakpoint: stop.kind = gdb::Stop::Breakpoint; break;
    case ArmCpu::DebugStop::Step: stop.kind = gdb::Stop::Step; break;
    case ArmCpu::DebugStop::Watchpoint:
        stop.kind = gdb::Stop::Watchpoint;
        stop.watch = why.watch == 0 ? gdb::Watch::Write : why.watch == 1 ? gdb::Watch::Read : gdb::Watch::Access;
        stop.address = why.address;
        break;
    case ArmCpu::DebugStop::Fault: stop.kind = fault_signal(why.what); break;
    }
    server_.keys_fd = front_.keys_fd;
    server_.read_keys = front_.read_keys;
    server_.quit = front_.quit;
    halted_ = true;
    const auto since = std::chrono::steady_clock::now();
    const gdb::Stub::Action action = server_.serve(stop, why.kind != ArmCpu::DebugStop::Fault);
    halted_ = false;
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    held_seconds_ += held;
    if (front_.held) front_.held(held);
    next_poll_ = {};
    return action == gdb::Stub::Action::Step;
}

void GdbTarget::wait_readable(int fd) {
    while (server_.wait_readable(fd)) cpu_.halt_here(ArmCpu::DebugStop{});
}

uint32_t GdbTarget::read_register(int n) {
    const uint32_t v = cpu_.reg(kUcRegister[n]);
    if (n == gdb::kPc) return v & ~1u;
    if (n == gdb::kXpsr) return v | kThumbState;   // Unicorn keeps the T bit apart; an M-profile core always has it
    return v;
}

void GdbTarget::write_register(int n, uint32_t value) {
    if (read_register(n) != value) cpu_.write_reg(kUcRegister[n], value);
}

// Calls fn(region, addr, length) for each piece of [addr, addr + n) within one region of the
// bus; false when part of the range is unmapped.
template <typename Fn>
bool GdbTarget::each_part(uint32_t addr, uint32_t n, Fn fn) {
    uint64_t a = addr;
    const uint64_t end = uint64_t(addr) + n;
    while (a < end) {
        const Bus::Region* r = board_.bus().find(uint32_t(a));
        if (!r) return false;
        const uint32_t len = uint32_t(std::min<uint64_t>(end, uint64_t(r->base) + r->size) - a);
        if (!fn(*r, uint32_t(a), len)) return false;
        a += len;
    }
    return true;
}

namespace {
// Peripheral registers are read and written in their natural widths.
unsigned access_width(uint32_t addr, uint32_t left) {
    if (addr % 4 == 0 && left >= 4) return 4;
    if (addr % 2 == 0 && left >= 2) return 2;
    return 1;
}
}  // namespace

bool GdbTarget::read_memory(uint32_t addr, uint8_t* out, uint32_t n) {
    uint8_t* p = out;
    return each_part(addr, n, [&](const Bus::Region& r, uint32_t a, uint32_t len) {
        if (auto* mem = dynamic_cast<Memory*>(r.device)) {
            std::memcpy(p, mem->bytes().data() + (a - r.base), len);
            p += len;
            return true;
        }
        for (uint32_t done = 0; done < len;) {
            const unsigned w = access_width(a + done, len - done);
            uint32_t v = 0;
            board_.peek(a + done, w, v);
            std::memcpy(p, &v, w);
            p += w;
            done += w;
        }
        return true;
    });
}

bool GdbTarget::write_memory(uint32_t addr, const uint8_t* in, uint32_t n) {
    const uint8_t* p = in;
    return each_part(addr, n, [&](const Bus::Region& r, uint32_t a, uint32_t len) {
        if (auto* mem = dynamic_cast<Memory*>(r.device)) {
            std::memcpy(mem->bytes().data() + (a - r.base), p, len);   // flash too: the debugger loads code
            cpu_.code_written(a, len);
            p += len;
            return true;
        }
        for (uint32_t done = 0; done < len;) {
            const unsigned w = access_width(a + done, len - done);
            uint32_t v = 0;
            std::memcpy(&v, p, w);
            r.device->write(a + done - r.base, v, w);
            p += w;
            done += w;
        }
        return true;
    });
}

bool GdbTarget::set_breakpoint(uint32_t addr, bool insert) { return cpu_.set_breakpoint(addr & ~1u, insert); }

bool GdbTarget::set_watchpoint(gdb::Watch kind, uint32_t addr, uint32_t len, bool insert) {
    const int k = kind == gdb::Watch::Write ? 0 : kind == gdb::Watch::Read ? 1 : 2;
    return cpu_.set_watchpoint(k, addr, len, insert);
}

void GdbTarget::reset() {
    halted_ = true;   // the new board holds at its reset vector, as the debugger left this one
    if (front_.reset) front_.reset();
}

}  // namespace sim
