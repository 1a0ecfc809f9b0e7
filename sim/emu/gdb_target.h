// The emulated board as the GDB server's target: the processor's registers, the
// board's memories and the models' side-effect-free view of their registers,
// breakpoints and watchpoints as processor hooks, and the board's reset.
#pragma once
#include <chrono>
#include <string>

#include "arm_cpu.h"
#include "frontend.h"
#include "gdb_server.h"

namespace sim {

class GdbTarget : public gdb::Target, public ArmCpu::Debugger {
public:
    GdbTarget(Board& board, ArmCpu& cpu, Frontend& front);
    // Listens on port, or takes up the session a reset of the board handed on; false with a message.
    bool start(const std::string& port, std::string& error);
    // The processor must halt before its first instruction: --gdb-wait, or a board reset
    // while the debugger held it.
    bool halt_at_reset() const { return halt_at_reset_; }
    void hold_at_reset() { halt_at_reset_ = true; }
    double held_seconds() const { return held_seconds_; }   // wall time the processor stood halted

    // ArmCpu::Debugger
    bool attention() override;
    bool halted(const ArmCpu::DebugStop& why) override;
    bool connected() const override { return server_.connected(); }

    // gdb::Target
    uint32_t read_register(int n) override;
    void write_register(int n, uint32_t value) override;
    bool read_memory(uint32_t addr, uint8_t* out, uint32_t n) override;
    bool write_memory(uint32_t addr, const uint8_t* in, uint32_t n) override;
    bool set_breakpoint(uint32_t addr, bool insert) override;
    bool set_watchpoint(gdb::Watch kind, uint32_t addr, uint32_t len, bool insert) override;
    void reset() override;
    uint64_t virtual_time_ps() override { return board_.now(); }
    bool find_register(const std::string& name, uint32_t& addr) override { return board_.find_register(name, addr); }

private:
    // Waits for the console input in pipe mode, halting whenever the debugger asks.
    void wait_readable(int fd);
    template <typename Fn>
    bool each_part(uint32_t addr, uint32_t n, Fn fn);

    Board& board_;
    ArmCpu& cpu_;
    Frontend& front_;
    gdb::Server server_;
    bool halted_ = false;
    bool halt_at_reset_ = false;
    double held_seconds_ = 0;
    std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace sim
