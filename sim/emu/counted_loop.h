// Busy loops that can be run forward many passes at once: a loop of Thumb code
// whose passes change only induction registers (by a constant, optionally kept
// to 16 bits) and load words that only an interrupt can change, and that leaves
// itself only when an induction register meets a fixed bound or a loaded word
// changes. Between two interrupts k passes of such a loop end in a state that is
// known without running them: the delay loops and the start-up calibration count.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class CountedLoop {
public:
    // Registers R0-R12 and the NZCV flags (bits 31-28) at the loop's head.
    struct State {
        uint32_t r[13];
        uint32_t nzcv;
    };
    // Reads a word of plain memory; false for anything else (a peripheral's register).
    struct Words {
        virtual bool word(uint32_t addr, uint32_t& value) const = 0;
        virtual ~Words() = default;
    };

    // The loop whose passes start at head, from the code at code (bytes readable there: avail).
    static std::optional<CountedLoop> decode(const uint8_t* code, uint32_t head, uint32_t avail);

    uint32_t instructions() const { return instructions_; }   // per pass
    // The loop once loaded from a peripheral's register: a poll, not worth trying again.
    bool polls_registers() const { return polls_registers_; }
    // Runs up to limit whole passes that stay in the loop from s; s is left as they leave it.
    uint64_t advance(State& s, uint64_t limit, const Words& memory) const;

private:
    enum class Kind { Load, Add, Uxth, CmpImm, CmpReg, Exit, Back };
    struct Op {
        Kind kind;
        int rd = 0, rn = 0;       // Load: rd = [rn + imm]; Add: rd += imm; Cmp: rn with imm or rm
        int rm = 0;
        uint32_t imm = 0;
        int cond = 14;            // Exit: leaves when cond holds; Back: stays when cond holds
    };
    struct Pass {
        bool exits = false;
        std::vector<uint32_t> compared;   // the induction value each watched branch tested
    };
    // An induction register tested against a bound by a branch that leaves when they are equal.
    struct Watch {
        size_t op;                // the branch
        int reg;
        int32_t delta;            // +1 or -1 a pass
        uint32_t bound;
        uint32_t modulus_mask;    // 0xFFFF when kept to 16 bits
    };

    bool validate();
    bool run_pass(State& s, const Words& memory, Pass* pass) const;

    std::vector<Op> ops_;
    std::vector<Watch> watches_;
    uint32_t instructions_ = 0;
    uint16_t induction_ = 0, narrow_ = 0;   // registers counted; ... of them kept to 16 bits
    int32_t delta_[13] = {};
    mutable bool polls_registers_ = false;
};

}  // namespace sim
