// One translation block of Thumb code, decoded once and run in C++ against the
// board: the processor's registers and flags as the instructions leave them and
// every data access in program order, those to the plain memory the port hands in
// as windows done here and the rest through DataPort. Decoding gives the common
// forms kinds of their own, so that running one is a few host instructions with
// no condition, shift or flag worked out that the encoding fixes. Used where the emulator's
// own way costs more than the work (a loop that polls and moves peripheral data:
// each access would be an exit from the translated code).
//
// Only an instruction set that these loops need is known: data processing
// (16-bit and 32-bit, immediate and shifted register), shifts, extends and byte
// reversal, bit fields, multiply and divide, loads and stores of every width and
// addressing form (single, dual, multiple, push and pop), IT blocks, and B, B<c>,
// CBZ/CBNZ, BL, BX, BLX and POP or LDM with PC as the last instruction, and
// CPSID i / CPSIE i (through DataPort). A block holding anything else (other
// writes of PC, other system registers, WFI) is not decoded.
// BX, POP or LDM to an EXC_RETURN value (0xFFFFFFF0 and above, odd) ends the block with that value
// as the address to go on at: the caller returns from the exception. Any other
// branch to an exception return value or to an ARM-state address is left to the
// emulator (which raises what the chip does).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class ArmCpu;

// The modified immediate of a 32-bit data-processing instruction (i:imm3:imm8).
constexpr uint32_t thumb_expand_imm(uint32_t imm12) {
    const uint32_t b = imm12 & 0xFFu;
    switch (imm12 >> 8) {
    case 0: return b;
    case 1: return b << 16 | b;
    case 2: return b << 24 | b << 8;
    case 3: return b << 24 | b << 16 | b << 8 | b;
    default: {
        const uint32_t v = 0x80u | (imm12 & 0x7Fu), n = (imm12 >> 7) & 31u;
        return n ? (v >> n) | (v << (32 - n)) : v;
    }
    }
}

// Bit f of entry c: condition c holds with the flags N Z C V = bits 3-0 of f.
constexpr std::array<uint16_t, 16> thumb_conditions() {
    std::array<uint16_t, 16> t{};
    for (unsigned c = 0; c < 16; ++c)
        for (unsigned f = 0; f < 16; ++f) {
            const bool n = f & 8, z = f & 4, k = f & 2, v = f & 1;
            const bool base[8] = {z, k, n, v, k && !z, n == v, !z && n == v, true};
            const bool r = (c >> 1) == 7 ? true : ((c & 1) ? !base[c >> 1] : base[c >> 1]);
            if (r) t[c] = uint16_t(t[c] | (1u << f));
        }
    return t;
}

class ThumbBlock {
public:
    struct Regs {
        uint32_t r[16];   // r[13] SP, r[14] LR; r[15] is not used
        uint32_t nzcv;    // bits 31-28
    };
    // Plain memory the block reads or writes itself (no side effect, nothing to
    // report): one window per 256 MiB of the address space, chosen by the top four
    // bits of an address; size 0: none. Everything outside goes through the port.
    struct Window {
        uint32_t base = 0, size = 0;
        uint8_t* bytes = nullptr;
    };
    struct DataPort {
        std::array<Window, 16> readable{}, writable{};
        // Makes size bytes at base plain memory (writable: for stores as well); false
        // if they do not lie in one window's part of the address space or it has one.
        bool window(uint32_t base, uint32_t size, uint8_t* bytes, bool writable);

        virtual uint32_t load(uint32_t addr, unsigned width) = 0;   // zero-extended
        virtual void store(uint32_t addr, uint32_t value, unsigned width) = 0;
        // A word of plain memory, read with no side effect; false for anything else.
        virtual bool peek(uint32_t addr, uint32_t& value) = 0;
        // PRIMASK set (CPSID i) or cleared (CPSIE i).
        virtual void mask_interrupts(bool masked) = 0;
        virtual ~DataPort() = default;
    };

    // The block of size bytes at addr (code: its bytes), or nothing if it holds an
    // instruction outside the known set or a branch before its end.
    static std::optional<ThumbBlock> decode(const uint8_t* code, uint32_t addr, uint32_t size);

    uint32_t instructions() const { return instructions_; }
    // Loads it makes (each multiple or dual transfer as one), run or not.
    uint32_t loads() const { return loads_; }
    // Words it stores (each register of a multiple or dual transfer as one), run or not.
    uint32_t stores() const { return stores_; }
    // Does condition cond (0-15) hold with flags nzcv (bits 31-28)?
    static bool holds(unsigned cond, uint32_t nzcv) { return (kConditions[cond & 15u] >> (nzcv >> 28)) & 1u; }
    // Runs the block; returns the address it continues at. An instruction that
    // must fault is not run: unrun counts it and those after it, and the
    // address returned is its own.
    uint32_t run(Regs& s, DataPort& m, uint32_t& unrun) const {
        const Exit e = execute(&s, &m);
        unrun = e.unrun;
        return e.pc;
    }
    // The same with the processor's own port, whose accesses are calls made directly
    // (and inlined) instead of through the port's table: most runs are these.
    uint32_t run(Regs& s, ArmCpu& cpu, uint32_t& unrun) const {
        const Exit e = execute(&s, &cpu);
        unrun = e.unrun;
        return e.pc;
    }

    struct Op;

private:
    static constexpr std::array<uint16_t, 16> kConditions = thumb_conditions();

    struct Exit {
        uint32_t pc, unrun;
    };
    // Run, with both results in registers; Port is DataPort or ArmCpu (see run).
    template <class Port> Exit execute(Regs* s, Port* m) const;
    template <class Port> static const void* const* handlers();   // execute()'s code for each kind, by kind
    static const void* const* handlers_;                         // ... as execute() hands it out
    // Accesses of width W (any: the width given), from the port's windows or else through the port
    // (members: the processor lets ThumbBlock alone make its accesses).
    template <unsigned W, class Port> static uint32_t load_w(Port& m, uint32_t addr);
    template <unsigned W, class Port> static void store_w(Port& m, uint32_t addr, uint32_t v);
    template <class Port> static uint32_t load_any(Port& m, uint32_t addr, unsigned width);
    template <class Port> static void store_any(Port& m, uint32_t addr, uint32_t v, unsigned width);
    static Exit bail(const Op& o);
    void specialise();
    std::vector<Op> ops_;   // IT and NOP left out; a last op of its own ends the block
    uint32_t instructions_ = 0, loads_ = 0, stores_ = 0;
};

struct ThumbBlock::Op {
    const void* go = nullptr;       // the code of kind
    const void* go_cpu = nullptr;   // ... in the run with the processor's own port
    uint8_t kind = 0;
    uint8_t inner = 0;       // kind kCond: the kind run when cond holds
    uint8_t cond = 14;       // in an IT block: the condition it runs under
    uint8_t op = 0;          // data-processing operation, shift type, access width, condition
    uint8_t rd = 0, rn = 0, rm = 0, ra = 0;
    uint8_t flags = 0;       // see the k* bits in thumb_block.cpp
    uint8_t shift = 0;       // shift amount of a register operand; rotation; registers in a list
    uint8_t keep = 0, set = 0;   // flags (N Z C V in bits 3-0) an op keeps and sets, where known when decoded
    uint16_t left = 0;       // instructions from this one to the end of the block (IT and NOP included)
    uint32_t imm = 0;        // immediate, offset, register mask, branch target
    uint32_t imm2 = 0;       // a pair run as one: the second one's immediate or target
    uint32_t end = 0;        // the address after the block
    uint32_t addr = 0;       // the instruction's own address
};

}  // namespace sim
