#include "thumb_block.h"

#include <cstring>
#include <type_traits>

#include "arm_cpu.h"   // the processor's own port, whose accesses the run made with it inlines

namespace sim {

namespace {

enum Kind : uint8_t {
    kDp,        // data processing: rd = rn <op> operand2 (immediate, or rm shifted by an immediate)
    kDpImm,     // ... with an immediate operand
    kShiftReg,  // rd = rn shifted by the low byte of rm
    kMul, kMla, kMls, kUdiv, kSdiv,
    kMovt, kExtend, kRev, kRev16, kRevsh, kRbit, kClz, kUbfx, kSbfx, kBfi,
    kLoadStore, kDual, kMultiple, kNop,
    kCps,       // CPSID i (imm 1), CPSIE i (imm 0)
    // The common forms of kDp and kLoadStore, made specific once decoded (see specialise)
    kMovImm, kMovsImm, kMovReg, kMovsReg, kAddImm, kAddsImm, kSubsImm, kCmpImm, kTstImm,
    kAddReg, kAddsReg, kSubsReg, kCmpReg, kTstReg, kLslsImm, kLsrsImm, kAsrsImm,
    kLdr, kLdrh, kLdrb, kStr, kStrh, kStrb, kLdrLit, kLoadPost, kStorePost, kUxtb, kUxth,
    kSelect,     // ITE's two moves of a constant into one register: rd = cond ? imm : imm2
    kCmpImmBcc,  // CMP rn, #imm, then B<op> to imm2 at the end of the block
    kCond,      // in an IT block: runs kind `inner` if cond holds
    kEnd,       // after the last instruction: the block goes on at its end
    kB, kBcc, kCbz, kCbnz, kBl, kBx, kLdmPc,   // the branches: last in a block
    kKinds
};

// Data-processing operations, numbered as the 32-bit encodings number them.
enum DpOp : uint8_t { kAnd = 0, kBic = 1, kOrr = 2, kOrn = 3, kEor = 4, kAdd = 8, kAdc = 10, kSbc = 11, kSub = 13, kRsb = 14 };

// Op::flags of kDp and kShiftReg
constexpr uint8_t kSetFlags = 1, kNoDest = 2, kImmOperand = 4, kRnZero = 8, kImmCarry = 16, kImmCarryOne = 32,
                  kShifted = 64;   // the register operand is shifted (decided by specialise)
// Op::flags of kLoadStore, kDual, kMultiple
constexpr uint8_t kLoad = 1, kSigned = 2, kIndex = 4, kWriteBack = 8, kRegOffset = 16, kUp = 32, kLiteral = 64;

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint8_t kPc = 15, kSp = 13;
constexpr uint32_t kExcReturn = 0xF0000000u;   // branches at or above: exception returns
constexpr uint32_t kExcReturnValues = 0xFFFFFFF0u;   // BX, POP or LDM to these: returned for the caller to do

bool is_32bit(uint16_t first_half) { return (first_half & 0xF800u) >= 0xE800u; }
uint32_t ror(uint32_t v, unsigned n) { n &= 31; return n ? (v >> n) | (v << (32 - n)) : v; }

// Shift of a register operand with its carry out (type 4: RRX); amount 0 leaves both alone.
uint32_t shift_c(uint32_t v, unsigned type, unsigned amount, bool carry_in, bool& carry) {
    carry = carry_in;
    if (type == 4) {
        carry = v & 1u;
        return (carry_in ? kN : 0) | v >> 1;
    }
    if (!amount) return v;
    switch (type) {
    case 0:
        if (amount < 32) { carry = (v >> (32 - amount)) & 1u; return v << amount; }
        carry = amount == 32 && (v & 1u);
        return 0;
    case 1:
        if (amount < 32) { carry = (v >> (amount - 1)) & 1u; return v >> amount; }
        carry = amount == 32 && (v >> 31);
        return 0;
    case 2:
        if (amount < 32) { carry = (v >> (amount - 1)) & 1u; return uint32_t(int32_t(v) >> amount); }
        carry = v >> 31;
        return carry ? 0xFFFFFFFFu : 0;
    default: {
        const uint32_t r = ror(v, amount);
        carry = r >> 31;
        return r;
    }
    }
}

uint32_t add_with_carry(uint32_t a, uint32_t b, bool carry_in, uint32_t& nzcv) {
    const uint64_t u = uint64_t(a) + b + (carry_in ? 1 : 0);
    const uint32_t r = uint32_t(u);
    const bool overflow = ((~(a ^ b) & (a ^ r)) >> 31) != 0;
    nzcv = (r & kN) | (r ? 0 : kZ) | ((u >> 32) ? kC : 0) | (overflow ? kV : 0);
    return r;
}

using Op = ThumbBlock::Op;

Op dp(uint8_t op, uint8_t rd, uint8_t rn, uint8_t flags) {
    Op o;
    o.kind = kDp;
    o.op = op;
    o.rd = rd;
    o.rn = rn;
    o.flags = flags;
    return o;
}
Op dp_imm(uint8_t op, uint8_t rd, uint8_t rn, uint32_t imm, uint8_t flags) {
    Op o = dp(op, rd, rn, uint8_t(flags | kImmOperand));
    o.imm = imm;
    return o;
}
// A register operand shifted by an immediate (ra: shift type, 4 RRX).
Op dp_reg(uint8_t op, uint8_t rd, uint8_t rn, uint8_t rm, uint8_t type, uint8_t amount, uint8_t flags) {
    Op o = dp(op, rd, rn, flags);
    o.rm = rm;
    o.ra = type;
    o.shift = amount;
    return o;
}
Op load_store(uint8_t width, uint8_t rt, uint8_t rn, uint32_t offset, uint8_t flags) {
    Op o;
    o.kind = kLoadStore;
    o.op = width;
    o.rd = rt;
    o.rn = rn;
    o.imm = offset;
    o.flags = flags;
    return o;
}
Op simple(uint8_t kind, uint8_t rd = 0, uint8_t rn = 0, uint8_t rm = 0) {
    Op o;
    o.kind = kind;
    o.rd = rd;
    o.rn = rn;
    o.rm = rm;
    return o;
}
Op branch(uint8_t kind, uint32_t target, uint8_t cond = 14) {
    Op o;
    o.kind = kind;
    o.op = cond;
    o.imm = target;
    return o;
}

// (type, amount) of a shift given by an immediate, as the instruction set decodes it.
void decode_imm_shift(unsigned type, unsigned imm5, uint8_t& t, uint8_t& amount) {
    t = uint8_t(type);
    amount = uint8_t(imm5);
    if (type == 1 || type == 2) amount = imm5 ? uint8_t(imm5) : 32;
    if (type == 3 && !imm5) t = 4;
}

// The 12-bit modified immediate; carry says whether it sets C (and one its value):
// only the rotated forms do.
uint32_t expand_imm(uint32_t imm12, uint8_t& carry_flags) {
    const uint32_t v = thumb_expand_imm(imm12);
    carry_flags = (imm12 >> 8) < 4 ? 0 : uint8_t(kImmCarry | ((v >> 31) ? kImmCarryOne : 0));
    return v;
}

bool plain(unsigned r) { return r != kPc && r != kSp; }   // a register the 32-bit forms may name freely

std::optional<Op> decode16(uint16_t hw, uint32_t pc) {
    const uint8_t r0 = hw & 7, r3 = (hw >> 3) & 7, r6 = (hw >> 6) & 7, r8 = (hw >> 8) & 7;
    const uint32_t imm8 = hw & 0xFFu, imm5 = (hw >> 6) & 31u;
    switch (hw >> 11) {
    case 0x00: case 0x01: case 0x02: {   // LSL, LSR, ASR #imm
        uint8_t t, amount;
        decode_imm_shift(hw >> 11, imm5, t, amount);
        return dp_reg(kOrr, r0, 0, r3, t, amount, kSetFlags | kRnZero);
    }
    case 0x03: {   // ADD/SUB register or 3-bit immediate
        const uint8_t op = (hw & 0x0200u) ? kSub : kAdd;
        if (hw & 0x0400u) return dp_imm(op, r0, r3, r6, kSetFlags);
        return dp_reg(op, r0, r3, r6, 0, 0, kSetFlags);
    }
    case 0x04: return dp_imm(kOrr, r8, 0, imm8, kSetFlags | kRnZero);          // MOVS #imm8
    case 0x05: return dp_imm(kSub, 0, r8, imm8, kSetFlags | kNoDest);          // CMP #imm8
    case 0x06: return dp_imm(kAdd, r8, r8, imm8, kSetFlags);                   // ADDS #imm8
    case 0x07: return dp_imm(kSub, r8, r8, imm8, kSetFlags);                   // SUBS #imm8
    case 0x08:
        if (!(hw & 0x0400u)) {   // data processing on low registers
            const unsigned op = (hw >> 6) & 15u;
            switch (op) {
            case 0: return dp_reg(kAnd, r0, r0, r3, 0, 0, kSetFlags);
            case 1: return dp_reg(kEor, r0, r0, r3, 0, 0, kSetFlags);
            case 2: case 3: case 4: case 7: {
                Op o = simple(kShiftReg, r0, r0, r3);
                o.op = uint8_t(op == 2 ? 0 : op == 3 ? 1 : op == 4 ? 2 : 3);
                o.flags = kSetFlags;
                return o;
            }
            case 5: return dp_reg(kAdc, r0, r0, r3, 0, 0, kSetFlags);
            case 6: return dp_reg(kSbc, r0, r0, r3, 0, 0, kSetFlags);
            case 8: return dp_reg(kAnd, 0, r0, r3, 0, 0, kSetFlags | kNoDest);     // TST
            case 9: return dp_imm(kRsb, r0, r3, 0, kSetFlags);                     // NEGS
            case 10: return dp_reg(kSub, 0, r0, r3, 0, 0, kSetFlags | kNoDest);    // CMP
            case 11: return dp_reg(kAdd, 0, r0, r3, 0, 0, kSetFlags | kNoDest);    // CMN
            case 12: return dp_reg(kOrr, r0, r0, r3, 0, 0, kSetFlags);
            case 13: { Op o = simple(kMul, r0, r3, r0); o.flags = kSetFlags; return o; }
            case 14: return dp_reg(kBic, r0, r0, r3, 0, 0, kSetFlags);
            default: return dp_reg(kOrn, r0, 0, r3, 0, 0, kSetFlags | kRnZero);    // MVNS
            }
        }
        {   // ADD, CMP, MOV with high registers; BX, BLX
            const uint8_t rdn = uint8_t(((hw >> 4) & 8u) | r0), rm = (hw >> 3) & 15u;
            const unsigned op = (hw >> 8) & 3u;
            if (op == 3) {   // BX, BLX
                if ((hw & 7u) || rm == kPc) return std::nullopt;
                Op o = simple(kBx, 0, 0, rm);
                o.flags = (hw & 0x80u) ? 1 : 0;
                return o;
            }
            if (rdn == kPc || rm == kPc) return std::nullopt;
            if (op == 0) return dp_reg(kAdd, rdn, rdn, rm, 0, 0, 0);
            if (op == 1) return dp_reg(kSub, 0, rdn, rm, 0, 0, kSetFlags | kNoDest);
            return dp_reg(kOrr, rdn, 0, rm, 0, 0, kRnZero);
        }
    case 0x09: {   // LDR literal
        Op o = load_store(4, r8, 0, ((pc + 4) & ~3u) + imm8 * 4, kLoad | kLiteral);
        return o;
    }
    case 0x0A: case 0x0B: {   // load/store with a register offset
        static const uint8_t kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        static const uint8_t kFlags[8] = {0, 0, 0, kLoad | kSigned, kLoad, kLoad, kLoad, kLoad | kSigned};
        const unsigned op = (hw >> 9) & 7u;
        Op o = load_store(kWidth[op], r0, r3, 0, uint8_t(kFlags[op] | kRegOffset | kIndex | kUp));
        o.rm = r6;
        return o;
    }
    case 0x0C: case 0x0D: return load_store(4, r0, r3, imm5 * 4, uint8_t(((hw >> 11) & 1u) | kIndex | kUp));
    case 0x0E: case 0x0F: return load_store(1, r0, r3, imm5, uint8_t(((hw >> 11) & 1u) | kIndex | kUp));
    case 0x10: case 0x11: return load_store(2, r0, r3, imm5 * 2, uint8_t(((hw >> 11) & 1u) | kIndex | kUp));
    case 0x12: case 0x13: return load_store(4, r8, kSp, imm8 * 4, uint8_t(((hw >> 11) & 1u) | kIndex | kUp));
    case 0x14: return dp_imm(kOrr, r8, 0, ((pc + 4) & ~3u) + imm8 * 4, kRnZero);   // ADR
    case 0x15: return dp_imm(kAdd, r8, kSp, imm8 * 4, 0);                          // ADD Rd, SP, #imm
    case 0x16: case 0x17: {   // miscellaneous
        if ((hw & 0xFF00u) == 0xB000u)
            return dp_imm((hw & 0x80u) ? kSub : kAdd, kSp, kSp, (hw & 0x7Fu) * 4, 0);   // ADD/SUB SP, #imm
        if ((hw & 0xF500u) == 0xB100u) {   // CBZ, CBNZ
            const uint32_t target = pc + 4 + ((((hw >> 9) & 1u) << 6) | ((hw >> 3) & 0x1Fu) << 1);
            Op o = branch((hw & 0x0800u) ? kCbnz : kCbz, target);
            o.rn = r0;
            return o;
        }
        if ((hw & 0xFF00u) == 0xB200u) {   // SXTH, SXTB, UXTH, UXTB
            Op o = simple(kExtend, r0, 0, r3);
            o.op = uint8_t((hw >> 6) & 3u);   // 0 SXTH, 1 SXTB, 2 UXTH, 3 UXTB
            return o;
        }
        if ((hw & 0xFE00u) == 0xB400u || (hw & 0xFE00u) == 0xBC00u) {   // PUSH, POP
            const bool push = !(hw & 0x0800u);
            const uint32_t list = (hw & 0xFFu) | ((hw & 0x100u) ? (push ? 1u << 14 : 1u << 15) : 0);
            if (!list) return std::nullopt;
            Op o = simple((list & (1u << 15)) ? kLdmPc : kMultiple, 0, kSp);
            o.imm = list;
            o.flags = push ? uint8_t(kWriteBack) : uint8_t(kLoad | kWriteBack | kUp);
            return o;
        }
        if ((hw & 0xFF00u) == 0xBA00u) {
            const unsigned op = (hw >> 6) & 3u;
            if (op == 2) return std::nullopt;
            return simple(op == 0 ? kRev : op == 1 ? kRev16 : kRevsh, r0, 0, r3);
        }
        if (hw == 0xBF00u) return simple(kNop);
        if (hw == 0xB672u || hw == 0xB662u) {   // CPSID i, CPSIE i
            Op o = simple(kCps);
            o.imm = hw == 0xB672u;
            return o;
        }
        return std::nullopt;
    }
    case 0x18: case 0x19: {   // STMIA, LDMIA
        const bool load = hw & 0x0800u;
        if (!imm8) return std::nullopt;
        Op o = simple(kMultiple, 0, r8);
        o.imm = imm8;
        const bool in_list = imm8 & (1u << r8);
        if (!load && in_list) return std::nullopt;
        o.flags = uint8_t((load ? kLoad : 0) | kUp | (load && in_list ? 0 : kWriteBack));
        return o;
    }
    case 0x1A: case 0x1B: {   // B<cond>
        const unsigned cond = (hw >> 8) & 15u;
        if (cond >= 14) return std::nullopt;
        return branch(kBcc, pc + 4 + uint32_t(int32_t(int8_t(imm8)) * 2), uint8_t(cond));
    }
    case 0x1C: return branch(kB, pc + 4 + uint32_t(int32_t(uint32_t(hw & 0x7FFu) << 21) >> 20));
    default: return std::nullopt;
    }
}

// Data processing, modified immediate or shifted register (shared table of operations).
std::optional<Op> decode_dp32(unsigned op, bool s, uint8_t rn, uint8_t rd, bool imm_form, uint32_t operand,
                              uint8_t imm_carry, uint8_t rm, uint8_t type, uint8_t amount) {
    uint8_t flags = s ? kSetFlags : 0;
    const bool test = rd == kPc && s;
    switch (op) {
    case kAnd: case kEor: case kAdd: case kSub:
        if (test) flags |= kNoDest;
        break;
    case kOrr: case kOrn:
        if (rn == kPc) flags |= kRnZero;   // MOV, MVN
        break;
    case kBic: case kAdc: case kSbc: case kRsb: break;
    default: return std::nullopt;
    }
    if ((!test && rd == kPc) || (rn == kPc && !(flags & kRnZero))) return std::nullopt;
    if (!imm_form && rm == kPc) return std::nullopt;
    if (imm_form) {
        Op o = dp_imm(uint8_t(op), rd, rn, operand, uint8_t(flags | imm_carry));
        return o;
    }
    return dp_reg(uint8_t(op), rd, rn, rm, type, amount, flags);
}

std::optional<Op> decode32(uint16_t hw1, uint16_t hw2, uint32_t pc) {
    const uint8_t rn = hw1 & 15u, rd = (hw2 >> 8) & 15u, rt = (hw2 >> 12) & 15u, rm = hw2 & 15u;
    // Data processing, modified immediate
    if ((hw1 & 0xFA00u) == 0xF000u && !(hw2 & 0x8000u)) {
        uint8_t carry;
        const uint32_t imm = expand_imm(((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu), carry);
        return decode_dp32((hw1 >> 5) & 15u, hw1 & 0x10u, rn, rd, true, imm, carry, 0, 0, 0);
    }
    // Data processing, plain binary immediate
    if ((hw1 & 0xFA00u) == 0xF200u && !(hw2 & 0x8000u)) {
        const unsigned op = (hw1 >> 4) & 31u;
        const uint32_t imm12 = ((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu);
        const uint32_t imm16 = uint32_t(hw1 & 15u) << 12 | imm12;
        const unsigned lsb = ((hw2 >> 12) & 7u) << 2 | ((hw2 >> 6) & 3u), field = hw2 & 31u;
        if (rd == kPc) return std::nullopt;
        switch (op) {
        case 0x00:   // ADDW, ADR
            if (rn == kPc) return dp_imm(kOrr, rd, 0, ((pc + 4) & ~3u) + imm12, kRnZero);
            return dp_imm(kAdd, rd, rn, imm12, 0);
        case 0x0A:   // SUBW, ADR
            if (rn == kPc) return dp_imm(kOrr, rd, 0, ((pc + 4) & ~3u) - imm12, kRnZero);
            return dp_imm(kSub, rd, rn, imm12, 0);
        case 0x04: return dp_imm(kOrr, rd, 0, imm16, kRnZero);   // MOVW
        case 0x0C: { Op o = simple(kMovt, rd); o.imm = imm16; return o; }
        case 0x14: case 0x1C: {   // SBFX, UBFX
            if (rn == kPc || lsb + field > 31) return std::nullopt;
            Op o = simple(op == 0x14 ? kSbfx : kUbfx, rd, rn);
            o.shift = uint8_t(lsb);
            o.imm = field + 1;
            return o;
        }
        case 0x16: {   // BFI, BFC (Rn 15)
            if (field < lsb) return std::nullopt;
            Op o = simple(kBfi, rd, rn);
            o.shift = uint8_t(lsb);
            o.imm = field - lsb + 1;
            return o;
        }
        default: return std::nullopt;
        }
    }
    // Branches
    if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u)) {
        const uint32_t s = (hw1 >> 10) & 1u, j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
        if (hw2 & 0x1000u) {   // B.W, BL
            const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
            const uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | uint32_t(hw1 & 0x3FFu) << 12 | uint32_t(hw2 & 0x7FFu) << 1;
            const uint32_t target = pc + 4 + uint32_t(int32_t(imm << 7) >> 7);
            return branch((hw2 & 0x4000u) ? kBl : kB, target);
        }
        if (hw2 & 0x4000u) return std::nullopt;
        const unsigned cond = (hw1 >> 6) & 15u;
        if (cond >= 14) return std::nullopt;   // system registers, hints
        const uint32_t imm = s << 20 | j2 << 19 | j1 << 18 | uint32_t(hw1 & 0x3Fu) << 12 | uint32_t(hw2 & 0x7FFu) << 1;
        return branch(kBcc, pc + 4 + uint32_t(int32_t(imm << 11) >> 11), uint8_t(cond));
    }
    // Load and store multiple, dual
    if ((hw1 & 0xFE00u) == 0xE800u) {
        const bool load = hw1 & 0x10u, wback = hw1 & 0x20u;
        if ((hw1 & 0x0040u) == 0) {   // LDM/STM IA (op 01) and DB (op 10)
            const unsigned op = (hw1 >> 7) & 3u;
            if ((op != 1 && op != 2) || rn == kPc) return std::nullopt;
            const uint32_t list = hw2;
            const bool to_pc = list & (1u << 15);
            if ((list & (1u << 13)) || (to_pc && (!load || op != 1 || (list & (1u << 14)))) || !list) return std::nullopt;
            if (wback && (list & (1u << rn))) return std::nullopt;
            Op o = simple(to_pc ? kLdmPc : kMultiple, 0, rn);
            o.imm = list;
            o.flags = uint8_t((load ? kLoad : 0) | (op == 1 ? kUp : 0) | (wback ? kWriteBack : 0));
            return o;
        }
        const bool index = hw1 & 0x100u, up = hw1 & 0x80u;
        if (!index && !wback) return std::nullopt;   // exclusives, table branch
        const uint8_t rt2 = rd;
        if (rn == kPc || !plain(rt) || !plain(rt2) || (load && rt == rt2) || (wback && (rn == rt || rn == rt2)))
            return std::nullopt;
        Op o = simple(kDual, rt, rn, rt2);
        o.imm = (hw2 & 0xFFu) * 4;
        o.flags = uint8_t((load ? kLoad : 0) | (index ? kIndex : 0) | (wback ? kWriteBack : 0) | (up ? kUp : 0));
        return o;
    }
    // Data processing, shifted register
    if ((hw1 & 0xFE00u) == 0xEA00u) {
        uint8_t type, amount;
        decode_imm_shift((hw2 >> 4) & 3u, ((hw2 >> 12) & 7u) << 2 | ((hw2 >> 6) & 3u), type, amount);
        if (hw2 & 0x8000u) return std::nullopt;
        return decode_dp32((hw1 >> 5) & 15u, hw1 & 0x10u, rn, rd, false, 0, 0, rm, type, amount);
    }
    // Load and store single
    if ((hw1 & 0xFE00u) == 0xF800u) {
        const unsigned size = (hw1 >> 5) & 3u;
        const bool load = hw1 & 0x10u, sign = hw1 & 0x100u;
        if (size == 3 || (sign && (!load || size == 2)) || rt == kPc || (rt == kSp && size != 2)) return std::nullopt;
        const uint8_t width = uint8_t(1u << size);
        const uint8_t base = uint8_t((load ? kLoad : 0) | (sign ? kSigned : 0));
        if (rn == kPc) {   // literal
            if (!load) return std::nullopt;
            const uint32_t a = (pc + 4) & ~3u;
            const uint32_t off = hw2 & 0xFFFu;
            return load_store(width, rt, 0, (hw1 & 0x80u) ? a + off : a - off, uint8_t(base | kLiteral));
        }
        if (hw1 & 0x80u) return load_store(width, rt, rn, hw2 & 0xFFFu, uint8_t(base | kIndex | kUp));
        if ((hw2 & 0x0FC0u) == 0) {   // register offset, LSL #0-3
            if (!plain(rm)) return std::nullopt;
            Op o = load_store(width, rt, rn, 0, uint8_t(base | kRegOffset | kIndex | kUp));
            o.rm = rm;
            o.shift = uint8_t((hw2 >> 4) & 3u);
            return o;
        }
        if ((hw2 & 0x0800u) == 0) return std::nullopt;
        const bool index = hw2 & 0x400u, up = hw2 & 0x200u, wback = hw2 & 0x100u;
        if (index && up && !wback) return std::nullopt;   // unprivileged forms
        if (!index && !wback) return std::nullopt;
        if (wback && rn == rt) return std::nullopt;
        return load_store(width, rt, rn, hw2 & 0xFFu,
                          uint8_t(base | (index ? kIndex : 0) | (up ? kUp : 0) | (wback ? kWriteBack : 0)));
    }
    // Shifts by register, extends, byte reversal, count leading zeros
    if ((hw1 & 0xFF00u) == 0xFA00u && (hw2 & 0xF000u) == 0xF000u) {
        if (!plain(rd) || !plain(rm)) return std::nullopt;
        if (!(hw1 & 0x80u) && !(hw2 & 0x80u) && !(hw2 & 0x70u)) {   // LSL, LSR, ASR, ROR (register)
            if (!plain(rn)) return std::nullopt;
            Op o = simple(kShiftReg, rd, rn, rm);
            o.op = uint8_t((hw1 >> 5) & 3u);
            o.flags = (hw1 & 0x10u) ? kSetFlags : 0;
            return o;
        }
        if (!(hw1 & 0x80u) && (hw2 & 0x80u) && rn == kPc && !(hw2 & 0x40u)) {   // SXTH, UXTH, SXTB, UXTB
            const unsigned op = (hw1 >> 4) & 7u;
            static const int kExt[8] = {0, 2, -1, -1, 1, 3, -1, -1};
            if (kExt[op] < 0) return std::nullopt;
            Op o = simple(kExtend, rd, 0, rm);
            o.op = uint8_t(kExt[op]);
            o.shift = uint8_t(((hw2 >> 4) & 3u) * 8);
            return o;
        }
        if ((hw1 & 0xFFF0u) == 0xFA90u && (hw2 & 0xC0u) == 0x80u && rn == rm) {   // REV, REV16, RBIT, REVSH
            static const uint8_t kKind[4] = {kRev, kRev16, kRbit, kRevsh};
            return simple(kKind[(hw2 >> 4) & 3u], rd, 0, rm);
        }
        if ((hw1 & 0xFFF0u) == 0xFAB0u && (hw2 & 0xF0u) == 0x80u && rn == rm) return simple(kClz, rd, 0, rm);
        return std::nullopt;
    }
    // Multiply, divide
    if ((hw1 & 0xFFF0u) == 0xFB00u && (hw2 & 0xE0u) == 0) {
        const uint8_t ra = rt;
        if (!plain(rd) || !plain(rn) || !plain(rm) || ra == kSp) return std::nullopt;
        Op o = simple((hw2 & 0x10u) ? kMls : (ra == kPc ? kMul : kMla), rd, rn, rm);
        if ((hw2 & 0x10u) && ra == kPc) return std::nullopt;
        o.ra = ra;
        return o;
    }
    if ((hw1 & 0xFFD0u) == 0xFB90u && (hw2 & 0xF0F0u) == 0xF0F0u) {
        if (!plain(rd) || !plain(rn) || !plain(rm)) return std::nullopt;
        return simple((hw1 & 0x20u) ? kUdiv : kSdiv, rd, rn, rm);
    }
    return std::nullopt;
}

bool is_branch(uint8_t kind) { return kind >= kB; }

// Flags N and Z of a result; C and V of a subtraction and an addition.
uint32_t nz(uint32_t v) { return (v & kN) | (v ? 0 : kZ); }
uint32_t sub_flags(uint32_t a, uint32_t b) {
    const uint32_t v = a - b;
    return nz(v) | (a >= b ? kC : 0) | ((((a ^ b) & (a ^ v)) >> 31) << 28);
}
uint32_t add_flags(uint32_t a, uint32_t b) {
    const uint32_t v = a + b;
    return nz(v) | (v < a ? kC : 0) | (((~(a ^ b) & (a ^ v)) >> 31) << 28);
}
uint8_t nibble(uint32_t flags) { return uint8_t(flags >> 28); }

uint32_t registers_in(uint32_t list) {
    uint32_t n = 0;
    for (; list; list &= list - 1) ++n;
    return n;
}

// Plain memory for width bytes at addr, or null: the access goes through the port.
[[gnu::always_inline]] inline uint8_t* in_window(const ThumbBlock::Window* w, uint32_t addr, uint32_t width) {
    const ThumbBlock::Window& x = w[addr >> 28];
    const uint32_t off = addr - x.base;
    if (uint64_t(off) + width > x.size) return nullptr;
    uint8_t* const p = x.bytes + off;
    if (!p) __builtin_unreachable();   // a window holds bytes: the caller's test of p is the size test
    return p;
}
template <unsigned W> uint32_t get(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, W);
    return v;
}
template <unsigned W> void put(uint8_t* p, uint32_t v) { std::memcpy(p, &v, W); }

}  // namespace

bool ThumbBlock::DataPort::window(uint32_t base, uint32_t size, uint8_t* bytes, bool can_write) {
    const uint32_t slot = base >> 28;
    if (!size || ((uint64_t(base) + size - 1) >> 28) != slot || readable[slot].size) return false;
    readable[slot] = {base, size, bytes};
    if (can_write) writable[slot] = {base, size, bytes};
    return true;
}

// An access the chip faults on (an unaligned multiple or dual transfer): the
// instruction is left to the emulator, which raises the fault.
ThumbBlock::Exit ThumbBlock::bail(const Op& o) { return {o.addr, o.left}; }

std::optional<ThumbBlock> ThumbBlock::decode(const uint8_t* code, uint32_t addr, uint32_t size) {
    ThumbBlock b;
    auto half = [code](uint32_t o) { return uint16_t(code[o] | code[o + 1] << 8); };
    uint32_t it = 0;   // ITSTATE: the condition of the next instruction (bits 7-4) and what follows
    bool ended = false;   // by a branch
    for (uint32_t off = 0; off < size;) {
        if (ended || b.instructions_ == 0xFFFFu) return std::nullopt;   // a branch ends a block
        const uint16_t hw = half(off);
        const bool wide = is_32bit(hw);
        if (off + (wide ? 4 : 2) > size) return std::nullopt;
        if (!wide && (hw & 0xFF00u) == 0xBF00u && (hw & 15u)) {   // IT
            const uint32_t first = (hw >> 4) & 15u;
            if (it || first == 15 || (first == 14 && (hw & 15u) != 8)) return std::nullopt;
            ++b.instructions_;
            it = hw & 0xFFu;
            off += 2;
            continue;
        }
        std::optional<Op> op = wide ? decode32(hw, half(off + 2), addr + off) : decode16(hw, addr + off);
        if (!op) return std::nullopt;
        op->addr = addr + off;
        off += wide ? 4 : 2;
        if (it) {
            op->cond = uint8_t(it >> 4);
            const uint32_t rest = it & 15u;
            it = (rest & 7u) ? (it & 0xE0u) | ((it << 1) & 0x1Fu) : 0;
            if (op->kind == kBcc || op->kind == kCbz || op->kind == kCbnz || op->kind == kCps || (is_branch(op->kind) && it))
                return std::nullopt;
            // A 16-bit instruction sets the flags in an IT block only if it compares or tests.
            if (!wide && (op->kind == kDp || op->kind == kShiftReg || op->kind == kMul) && !(op->flags & kNoDest))
                op->flags = uint8_t(op->flags & ~kSetFlags);
        }
        ended = is_branch(op->kind);
        op->left = uint16_t(b.instructions_++);   // its index until all are known
        if (op->kind != kNop) b.ops_.push_back(*op);
    }
    if (!b.instructions_ || it) return std::nullopt;   // an IT block the next block would go on with
    for (Op& o : b.ops_) {
        o.left = uint16_t(b.instructions_ - o.left);
        o.end = addr + size;
    }
    b.specialise();
    Op end;
    end.kind = kEnd;
    end.addr = end.end = addr + size;
    end.go = handlers<DataPort>()[kEnd];
    end.go_cpu = handlers<ArmCpu>()[kEnd];
    b.ops_.push_back(end);
    return b;
}

// Gives the common forms kinds of their own (what the generic case would work out
// on every run is decided here once), counts the loads and the words stored, puts each instruction of an
// IT block under its condition and makes one op of two where that is common: an
// ITE's moves of a constant into one register, and CMP #imm with the branch after it.
void ThumbBlock::specialise() {
    for (Op& o : ops_) {
        const bool load = o.flags & kLoad;
        if ((o.kind == kLoadStore || o.kind == kDual || o.kind == kMultiple) && load) ++loads_;
        if (o.kind == kLdmPc) ++loads_;
        if ((o.kind == kLoadStore || o.kind == kDual || o.kind == kMultiple) && !load)
            stores_ += o.kind == kLoadStore ? 1u : o.kind == kDual ? 2u : registers_in(o.imm);
        if (o.kind == kMultiple || o.kind == kLdmPc) o.shift = uint8_t(registers_in(o.imm));
        if (o.kind == kLoadStore) {
            static const uint8_t kLoads[5] = {0, kLdrb, kLdrh, 0, kLdr}, kStores[5] = {0, kStrb, kStrh, 0, kStr};
            const uint8_t form = uint8_t(o.flags & ~(kLoad | kUp));
            if (form == kIndex || form == kWriteBack) {   // unsigned, [rn, #+-imm] or [rn], #+-imm
                if (!(o.flags & kUp)) o.imm = 0u - o.imm;
                o.kind = form == kWriteBack ? uint8_t(load ? kLoadPost : kStorePost) : load ? kLoads[o.op] : kStores[o.op];
            } else if (o.flags == (kLoad | kLiteral) && o.op == 4) {
                o.kind = kLdrLit;
            }
        }
        if (o.kind == kExtend && !o.shift && o.op >= 2) o.kind = o.op == 2 ? kUxth : kUxtb;
        if (o.kind == kDp) {
            const bool imm = o.flags & kImmOperand, s = o.flags & kSetFlags, test = o.flags & kNoDest;
            const bool mov = o.op == kOrr && (o.flags & kRnZero), from_rn = !(o.flags & kRnZero);
            if (imm) {
                o.kind = kDpImm;
                const bool carry = o.flags & kImmCarry, one = o.flags & kImmCarryOne;
                const uint8_t keep = nibble(kV | (carry ? 0 : kC)), set = carry && one ? nibble(kC) : 0;
                if (mov && !s) {
                    o.kind = kMovImm;
                } else if (mov) {
                    o.kind = kMovsImm;
                    o.keep = keep;
                    o.set = uint8_t(set | nibble(nz(o.imm)));
                } else if (from_rn && !s && (o.op == kAdd || o.op == kSub)) {
                    o.kind = kAddImm;
                    if (o.op == kSub) o.imm = 0u - o.imm;
                } else if (from_rn && s && !test && o.op == kAdd) {
                    o.kind = kAddsImm;
                } else if (from_rn && s && !test && o.op == kSub) {
                    o.kind = kSubsImm;
                } else if (from_rn && s && test && o.op == kSub) {
                    o.kind = kCmpImm;
                } else if (from_rn && s && test && o.op == kAnd) {
                    o.kind = kTstImm;
                    o.keep = keep;
                    o.set = set;
                }
            } else if (o.ra == 4 || o.shift) {
                o.flags = uint8_t(o.flags | kShifted);
                if (mov && s && o.ra < 3) o.kind = o.ra == 0 ? kLslsImm : o.ra == 1 ? kLsrsImm : kAsrsImm;
            } else if (mov) {
                o.kind = s ? kMovsReg : kMovReg;
            } else if (from_rn && o.op == kAdd && !s) {
                o.kind = kAddReg;
            } else if (from_rn && s && !test && (o.op == kAdd || o.op == kSub)) {
                o.kind = o.op == kAdd ? kAddsReg : kSubsReg;
            } else if (from_rn && s && test && (o.op == kSub || o.op == kAnd)) {
                o.kind = o.op == kSub ? kCmpReg : kTstReg;
            }
        }
        if (o.cond != 14) {
            o.inner = o.kind;
            o.kind = kCond;
        }
    }
    std::vector<Op> paired;
    for (size_t i = 0; i < ops_.size(); ++i) {
        Op o = ops_[i];
        const Op* next = i + 1 < ops_.size() ? &ops_[i + 1] : nullptr;
        if (next && o.kind == kCond && o.inner == kMovImm && next->kind == kCond && next->inner == kMovImm &&
            next->rd == o.rd && next->cond == (o.cond ^ 1u)) {
            o.kind = kSelect;
            o.imm2 = next->imm;
            ++i;
        } else if (next && o.kind == kCmpImm && next->kind == kBcc) {
            o.kind = kCmpImmBcc;
            o.op = next->op;
            o.imm2 = next->imm;
            ++i;
        }
        paired.push_back(o);
    }
    ops_ = std::move(paired);
    for (Op& o : ops_) {
        o.go = handlers<DataPort>()[o.kind];
        o.go_cpu = handlers<ArmCpu>()[o.kind];
    }
}

const void* const* ThumbBlock::handlers_ = nullptr;

// The addresses of execute()'s code for each kind, which only it can name: called
// without registers, it leaves them in handlers_.
template <class Port> const void* const* ThumbBlock::handlers() {
    static const void* const* const table = [] {
        ThumbBlock().execute<Port>(nullptr, nullptr);
        return handlers_;
    }();
    return table;
}

// Width W from the port's windows, else through the port itself (inline: a post-indexed
// load is the byte copy of a transfer loop).
template <unsigned W, class Port> [[gnu::always_inline]] inline uint32_t ThumbBlock::load_w(Port& m, uint32_t addr) {
    const uint8_t* p = in_window(m.readable.data(), addr, W);
    return p ? get<W>(p) : m.load(addr, W);
}
template <unsigned W, class Port> [[gnu::always_inline]] inline void ThumbBlock::store_w(Port& m, uint32_t addr, uint32_t v) {
    if (uint8_t* p = in_window(m.writable.data(), addr, W)) put<W>(p, v);
    else m.store(addr, W == 4 ? v : W == 2 ? v & 0xFFFFu : v & 0xFFu, W);
}
template <class Port> [[gnu::always_inline]] inline uint32_t ThumbBlock::load_any(Port& m, uint32_t addr, unsigned width) {
    if (const uint8_t* p = in_window(m.readable.data(), addr, width)) return width == 4 ? get<4>(p) : width == 2 ? get<2>(p) : get<1>(p);
    return m.load(addr, width);
}
template <class Port> inline void ThumbBlock::store_any(Port& m, uint32_t addr, uint32_t v, unsigned width) {
    if (uint8_t* p = in_window(m.writable.data(), addr, width)) {
        if (width == 4) put<4>(p, v);
        else if (width == 2) put<2>(p, v);
        else put<1>(p, v);
        return;
    }
    m.store(addr, v, width);
}

template <class Port> ThumbBlock::Exit ThumbBlock::execute(Regs* regs, Port* port) const {
    // Each op's code jumps to the next op's code itself, through the address the op
    // holds (an indirect jump of its own is predicted far better than one shared by
    // all, and the address is one load away): go, or go_cpu in the run with the
    // processor's own port, which is code of its own.
    static const void* const kJump[] = {
        &&l_kDp, &&l_kDpImm, &&l_kShiftReg, &&l_kMul, &&l_kMla, &&l_kMls,
        &&l_kUdiv, &&l_kSdiv, &&l_kMovt, &&l_kExtend, &&l_kRev, &&l_kRev16, &&l_kRevsh, &&l_kRbit,
        &&l_kClz, &&l_kUbfx, &&l_kSbfx, &&l_kBfi, &&l_kLoadStore, &&l_kDual, &&l_kMultiple, &&l_kNop,
        &&l_kCps,
        &&l_kMovImm, &&l_kMovsImm, &&l_kMovReg, &&l_kMovsReg, &&l_kAddImm, &&l_kAddsImm, &&l_kSubsImm, &&l_kCmpImm,
        &&l_kTstImm, &&l_kAddReg, &&l_kAddsReg, &&l_kSubsReg, &&l_kCmpReg, &&l_kTstReg, &&l_kLslsImm, &&l_kLsrsImm,
        &&l_kAsrsImm, &&l_kLdr, &&l_kLdrh, &&l_kLdrb, &&l_kStr, &&l_kStrh, &&l_kStrb, &&l_kLdrLit, &&l_kLoadPost, &&l_kStorePost,
        &&l_kUxtb, &&l_kUxth,
        &&l_kSelect, &&l_kCmpImmBcc, &&l_kCond, &&l_kEnd,
        &&l_kB, &&l_kBcc, &&l_kCbz, &&l_kCbnz, &&l_kBl, &&l_kBx, &&l_kLdmPc};
    static_assert(sizeof kJump / sizeof kJump[0] == kKinds, "a jump for each kind");
    constexpr bool kCpu = std::is_same_v<Port, ArmCpu>;
#define NEXT() goto*(kCpu ? (++o)->go_cpu : (++o)->go)
#define LEAVE(to)            \
    do {                     \
        s.nzcv = f;          \
        return {(to), 0};    \
    } while (0)
#define BAIL()               \
    do {                     \
        s.nzcv = f;          \
        return bail(*o);     \
    } while (0)
    if (!regs) {
        handlers_ = kJump;
        return {0, 0};
    }
    const Op* o = ops_.data();
    Regs& s = *regs;
    Port& m = *port;
    uint32_t* const r = s.r;
    uint32_t f = s.nzcv;   // the flags, bits 31-28
    uint32_t b;    // kDp: the second operand
    bool carry;    // ... and the shifter's carry out
    goto*(kCpu ? o->go_cpu : o->go);
    {
        l_kCond:
            if (!holds(o->cond, f)) NEXT();
            goto* kJump[o->inner];
        l_kEnd: LEAVE(o->end);
        l_kSelect: r[o->rd] = holds(o->cond, f) ? o->imm : o->imm2; NEXT();
        l_kCmpImmBcc:
            f = sub_flags(r[o->rn], o->imm);
            LEAVE(holds(o->op, f) ? o->imm2 : o->end);

        l_kMovImm: r[o->rd] = o->imm; NEXT();
        l_kMovsImm:
            r[o->rd] = o->imm;
            f = (f & uint32_t(o->keep) << 28) | uint32_t(o->set) << 28;
            NEXT();
        l_kMovReg: r[o->rd] = r[o->rm]; NEXT();
        l_kMovsReg: {
            const uint32_t v = r[o->rm];
            r[o->rd] = v;
            f = nz(v) | (f & (kC | kV));
            NEXT();
        }
        l_kAddImm: r[o->rd] = r[o->rn] + o->imm; NEXT();
        l_kAddsImm: {
            const uint32_t a = r[o->rn];
            f = add_flags(a, o->imm);
            r[o->rd] = a + o->imm;
            NEXT();
        }
        l_kSubsImm: {
            const uint32_t a = r[o->rn];
            f = sub_flags(a, o->imm);
            r[o->rd] = a - o->imm;
            NEXT();
        }
        l_kCmpImm: f = sub_flags(r[o->rn], o->imm); NEXT();
        l_kTstImm: f = nz(r[o->rn] & o->imm) | (f & uint32_t(o->keep) << 28) | uint32_t(o->set) << 28; NEXT();
        l_kAddReg: r[o->rd] = r[o->rn] + r[o->rm]; NEXT();
        l_kAddsReg: {
            const uint32_t a = r[o->rn], v = r[o->rm];
            f = add_flags(a, v);
            r[o->rd] = a + v;
            NEXT();
        }
        l_kSubsReg: {
            const uint32_t a = r[o->rn], v = r[o->rm];
            f = sub_flags(a, v);
            r[o->rd] = a - v;
            NEXT();
        }
        l_kCmpReg: f = sub_flags(r[o->rn], r[o->rm]); NEXT();
        l_kTstReg: f = nz(r[o->rn] & r[o->rm]) | (f & (kC | kV)); NEXT();
        l_kLslsImm: {   // amount 1-31
            const uint64_t w = uint64_t(r[o->rm]) << o->shift;
            const uint32_t v = uint32_t(w);
            r[o->rd] = v;
            f = nz(v) | (uint32_t(w >> 32) & 1u) << 29 | (f & kV);
            NEXT();
        }
        l_kLsrsImm: {   // amount 1-32
            const uint32_t a = r[o->rm];
            const uint32_t v = uint32_t(uint64_t(a) >> o->shift);
            r[o->rd] = v;
            f = nz(v) | ((a >> (o->shift - 1)) & 1u) << 29 | (f & kV);
            NEXT();
        }
        l_kAsrsImm: {   // amount 1-32
            const int64_t a = int32_t(r[o->rm]);
            const uint32_t v = uint32_t(a >> o->shift);
            r[o->rd] = v;
            f = nz(v) | (uint32_t(a >> (o->shift - 1)) & 1u) << 29 | (f & kV);
            NEXT();
        }
        l_kLdr: r[o->rd] = load_w<4>(m, r[o->rn] + o->imm); NEXT();
        l_kLdrh: r[o->rd] = load_w<2>(m, r[o->rn] + o->imm); NEXT();
        l_kLdrb: r[o->rd] = load_w<1>(m, r[o->rn] + o->imm); NEXT();
        l_kLdrLit: r[o->rd] = load_w<4>(m, o->imm); NEXT();
        l_kStr: store_w<4>(m, r[o->rn] + o->imm, r[o->rd]); NEXT();
        l_kStrh: store_w<2>(m, r[o->rn] + o->imm, r[o->rd]); NEXT();
        l_kStrb: store_w<1>(m, r[o->rn] + o->imm, r[o->rd]); NEXT();
        l_kUxtb: r[o->rd] = r[o->rm] & 0xFFu; NEXT();
        l_kUxth: r[o->rd] = r[o->rm] & 0xFFFFu; NEXT();
        l_kLoadPost: {
            const uint32_t addr = r[o->rn];
            r[o->rn] = addr + o->imm;
            r[o->rd] = load_any(m, addr, o->op);
            NEXT();
        }
        l_kStorePost: {
            const uint32_t addr = r[o->rn], v = r[o->rd];
            r[o->rn] = addr + o->imm;
            store_any(m, addr, o->op == 4 ? v : o->op == 2 ? v & 0xFFFFu : v & 0xFFu, o->op);
            NEXT();
        }

        l_kDpImm:
            b = o->imm;
            carry = (o->flags & kImmCarry) ? (o->flags & kImmCarryOne) != 0 : (f & kC) != 0;
            goto dp;
        l_kDp:
            if (o->flags & kShifted) {
                b = shift_c(r[o->rm], o->ra, o->shift, f & kC, carry);
            } else {
                b = r[o->rm];
                carry = f & kC;
            }
        dp: {
            const bool carry_in = f & kC;
            const uint32_t a = (o->flags & kRnZero) ? 0 : r[o->rn];
            uint32_t v, nzcv = f;
            bool arithmetic = true;
            switch (o->op) {
            case kAdd: v = add_with_carry(a, b, false, nzcv); break;
            case kAdc: v = add_with_carry(a, b, carry_in, nzcv); break;
            case kSbc: v = add_with_carry(a, ~b, carry_in, nzcv); break;
            case kSub: v = add_with_carry(a, ~b, true, nzcv); break;
            case kRsb: v = add_with_carry(~a, b, true, nzcv); break;
            default:
                arithmetic = false;
                v = o->op == kAnd ? a & b : o->op == kBic ? a & ~b : o->op == kOrr ? a | b : o->op == kOrn ? a | ~b : a ^ b;
                break;
            }
            if (o->flags & kSetFlags) {
                if (arithmetic) f = nzcv;
                else f = nz(v) | (carry ? kC : 0) | (f & kV);
            }
            if (!(o->flags & kNoDest)) r[o->rd] = v;
            NEXT();
        }
        l_kShiftReg: {
            bool c;
            const uint32_t v = shift_c(r[o->rn], o->op, r[o->rm] & 0xFFu, f & kC, c);
            if (o->flags & kSetFlags) f = nz(v) | (c ? kC : 0) | (f & kV);
            r[o->rd] = v;
            NEXT();
        }
        l_kMul: {
            const uint32_t v = r[o->rn] * r[o->rm];
            if (o->flags & kSetFlags) f = nz(v) | (f & (kC | kV));
            r[o->rd] = v;
            NEXT();
        }
        l_kMla: r[o->rd] = r[o->rn] * r[o->rm] + r[o->ra]; NEXT();
        l_kMls: r[o->rd] = r[o->ra] - r[o->rn] * r[o->rm]; NEXT();
        l_kUdiv: r[o->rd] = r[o->rm] ? r[o->rn] / r[o->rm] : 0; NEXT();
        l_kSdiv: {
            const int32_t n = int32_t(r[o->rn]), d = int32_t(r[o->rm]);
            r[o->rd] = !d ? 0 : (n == INT32_MIN && d == -1) ? uint32_t(n) : uint32_t(n / d);
            NEXT();
        }
        l_kMovt: r[o->rd] = (r[o->rd] & 0xFFFFu) | o->imm << 16; NEXT();
        l_kExtend: {
            const uint32_t v = ror(r[o->rm], o->shift);
            switch (o->op) {
            case 0: r[o->rd] = uint32_t(int32_t(int16_t(v))); break;
            case 1: r[o->rd] = uint32_t(int32_t(int8_t(v))); break;
            case 2: r[o->rd] = v & 0xFFFFu; break;
            default: r[o->rd] = v & 0xFFu; break;
            }
            NEXT();
        }
        l_kRev: r[o->rd] = __builtin_bswap32(r[o->rm]); NEXT();
        l_kRev16: {
            const uint32_t v = r[o->rm];
            r[o->rd] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
            NEXT();
        }
        l_kRevsh: {
            const uint32_t v = r[o->rm];
            r[o->rd] = uint32_t(int32_t(int16_t(uint16_t((v & 0xFFu) << 8 | ((v >> 8) & 0xFFu)))));
            NEXT();
        }
        l_kRbit: {
            uint32_t v = r[o->rm], out = 0;
            for (int i = 0; i < 32; ++i, v >>= 1) out = out << 1 | (v & 1u);
            r[o->rd] = out;
            NEXT();
        }
        l_kClz: r[o->rd] = r[o->rm] ? uint32_t(__builtin_clz(r[o->rm])) : 32; NEXT();
        l_kUbfx: r[o->rd] = (r[o->rn] >> o->shift) & (o->imm == 32 ? 0xFFFFFFFFu : (1u << o->imm) - 1); NEXT();
        l_kSbfx: {
            const uint32_t v = r[o->rn] << (32 - o->shift - o->imm);
            r[o->rd] = uint32_t(int32_t(v) >> (32 - o->imm));
            NEXT();
        }
        l_kBfi: {
            const uint32_t mask = (o->imm == 32 ? 0xFFFFFFFFu : (1u << o->imm) - 1) << o->shift;
            const uint32_t src = o->rn == kPc ? 0 : r[o->rn] << o->shift;
            r[o->rd] = (r[o->rd] & ~mask) | (src & mask);
            NEXT();
        }
        l_kLoadStore: {
            uint32_t addr;
            if (o->flags & kLiteral) {
                addr = o->imm;
            } else {
                const uint32_t off = (o->flags & kRegOffset) ? r[o->rm] << o->shift : o->imm;
                const uint32_t moved = (o->flags & kUp) ? r[o->rn] + off : r[o->rn] - off;
                addr = (o->flags & kIndex) ? moved : r[o->rn];
                if (o->flags & kWriteBack) r[o->rn] = moved;
            }
            if (o->flags & kLoad) {
                uint32_t v = load_any(m, addr, o->op);
                if (o->flags & kSigned) v = o->op == 1 ? uint32_t(int32_t(int8_t(v))) : uint32_t(int32_t(int16_t(v)));
                r[o->rd] = v;
            } else {
                const uint32_t v = r[o->rd];
                store_any(m, addr, o->op == 4 ? v : o->op == 2 ? v & 0xFFFFu : v & 0xFFu, o->op);
            }
            NEXT();
        }
        l_kDual: {
            const uint32_t moved = (o->flags & kUp) ? r[o->rn] + o->imm : r[o->rn] - o->imm;
            const uint32_t addr = (o->flags & kIndex) ? moved : r[o->rn];
            if (addr & 3u) BAIL();
            if (o->flags & kLoad) {
                r[o->rd] = load_any(m, addr, 4);
                r[o->rm] = load_any(m, addr + 4, 4);
            } else {
                store_any(m, addr, r[o->rd], 4);
                store_any(m, addr + 4, r[o->rm], 4);
            }
            if (o->flags & kWriteBack) r[o->rn] = moved;
            NEXT();
        }
        l_kMultiple: {
            const uint32_t n = o->shift, base = r[o->rn];
            const uint32_t start = (o->flags & kUp) ? base : base - 4 * n;
            const uint32_t after = (o->flags & kUp) ? base + 4 * n : start;
            if (start & 3u) BAIL();
            if (o->flags & kLoad) {
                if (const uint8_t* p = in_window(m.readable.data(), start, 4 * n)) {
                    for (uint32_t list = o->imm; list; list &= list - 1, p += 4) r[__builtin_ctz(list)] = get<4>(p);
                } else {
                    uint32_t a = start;
                    for (uint32_t list = o->imm; list; list &= list - 1, a += 4) r[__builtin_ctz(list)] = load_any(m, a, 4);
                }
            } else {
                if (uint8_t* p = in_window(m.writable.data(), start, 4 * n)) {
                    for (uint32_t list = o->imm; list; list &= list - 1, p += 4) put<4>(p, r[__builtin_ctz(list)]);
                } else {
                    uint32_t a = start;
                    for (uint32_t list = o->imm; list; list &= list - 1, a += 4) store_any(m, a, r[__builtin_ctz(list)], 4);
                }
            }
            if (o->flags & kWriteBack) r[o->rn] = after;
            NEXT();
        }
        l_kNop: NEXT();
        l_kCps:
            m.mask_interrupts(o->imm != 0);
            NEXT();
        l_kB: LEAVE(o->imm);
        l_kBcc: LEAVE(holds(o->op, f) ? o->imm : o->end);
        l_kCbz: LEAVE(r[o->rn] ? o->end : o->imm);
        l_kCbnz: LEAVE(r[o->rn] ? o->imm : o->end);
        l_kBl:
            r[14] = o->end | 1u;
            LEAVE(o->imm);
        l_kBx: {
            const uint32_t target = r[o->rm];
            if (target >= kExcReturnValues && (target & 1u) && !o->flags) LEAVE(target);
            if (!(target & 1u) || target >= kExcReturn) BAIL();
            if (o->flags) r[14] = o->end | 1u;
            LEAVE(target & ~1u);
        }
        l_kLdmPc: {
            const uint32_t n = o->shift, start = r[o->rn], last = start + 4 * (n - 1);
            uint32_t target = 0;
            if (start & 3u) BAIL();
            if (const uint8_t* p = in_window(m.readable.data(), last, 4)) target = get<4>(p);
            else if (!m.peek(last, target)) BAIL();
            if (!(target & 1u) || (target >= kExcReturn && target < kExcReturnValues)) BAIL();
            const uint32_t list = o->imm & 0x7FFFu;
            if (const uint8_t* p = in_window(m.readable.data(), start, 4 * n)) {
                for (uint32_t l = list; l; l &= l - 1, p += 4) r[__builtin_ctz(l)] = get<4>(p);
            } else {
                uint32_t a = start;
                for (uint32_t l = list; l; l &= l - 1, a += 4) r[__builtin_ctz(l)] = load_any(m, a, 4);
            }
            if ((o->flags & kWriteBack) && !(o->imm & (1u << o->rn))) r[o->rn] = start + 4 * n;
            LEAVE(target >= kExcReturnValues ? target : target & ~1u);
        }
    }
#undef NEXT
#undef LEAVE
#undef BAIL
}

template ThumbBlock::Exit ThumbBlock::execute<ThumbBlock::DataPort>(Regs*, DataPort*) const;
template ThumbBlock::Exit ThumbBlock::execute<ArmCpu>(Regs*, ArmCpu*) const;

}  // namespace sim
