// The commands of the GDB remote serial protocol for a Cortex-M3, on a target
// reached through a small interface: registers, side-effect-free memory,
// breakpoints and watchpoints that do not touch the image, and the board's
// monitor commands. Transport-free, so every packet can be tested alone.
#pragma once
#include <cstdint>
#include <string>

namespace sim::gdb {

// Register numbers as the target description lists them.
enum Register { kR0 = 0, kSp = 13, kLr = 14, kPc = 15, kXpsr = 16, kMsp, kPsp, kPrimask, kBasepri, kFaultmask, kControl, kRegisters };

enum class Watch { Write, Read, Access };

// Why the processor stands still.
struct Stop {
    enum Kind { Halted, Interrupt, Breakpoint, Step, Watchpoint, BusFault, Undefined, Fault } kind = Halted;
    Watch watch = Watch::Write;   // Watchpoint: which kind hit
    uint32_t address = 0;         // Watchpoint: the data address
};

class Target {
public:
    virtual ~Target() = default;
    virtual uint32_t read_register(int n) = 0;
    virtual void write_register(int n, uint32_t value) = 0;
    // The debugger's view of memory: no time passes and no model changes state.
    virtual bool read_memory(uint32_t addr, uint8_t* out, uint32_t n) = 0;
    virtual bool write_memory(uint32_t addr, const uint8_t* in, uint32_t n) = 0;
    virtual bool set_breakpoint(uint32_t addr, bool insert) = 0;
    virtual bool set_watchpoint(Watch kind, uint32_t addr, uint32_t len, bool insert) = 0;
    // Monitor commands.
    // The board's reset (after the reply to it went out); the processor halts at the reset vector.
    virtual void reset() = 0;
    virtual uint64_t virtual_time_ps() = 0;
    // Address of the peripheral register called name ("PCONP", "SSP0DR"), false if none.
    virtual bool find_register(const std::string& name, uint32_t& addr) = 0;
};

class Stub {
public:
    enum class Action { Reply, Continue, Step, Detach, Kill, Reset };
    struct Result {
        Action action = Action::Reply;
        std::string reply;   // sent unless empty (Continue and Step answer when the processor stops)
    };

    explicit Stub(Target& target) : target_(target) {}
    Result handle(const std::string& packet);
    // The stop reply ("T05", "T05watch:10000654;") for the last stop.
    std::string stop_reply() const;
    void stopped(const Stop& s) { stop_ = s; }
    // The debugger asked for no acknowledgements.
    bool no_ack() const { return no_ack_; }
    void set_no_ack(bool on) { no_ack_ = on; }

private:
    Result reply(std::string text) { return {Action::Reply, std::move(text)}; }
    Result query(const std::string& packet);
    Result read_memory(const std::string& args);
    Result write_memory(const std::string& args, bool binary);
    Result point(const std::string& packet);
    Result resume(const std::string& packet);
    std::string monitor(const std::string& command);

    Target& target_;
    Stop stop_;
    bool no_ack_ = false;
};

}  // namespace sim::gdb
