#include "counted_loop.h"

#include "thumb_block.h"

namespace sim {

namespace {

constexpr int kEq = 0, kNe = 1, kAlways = 14;
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kMaxInstructions = 48;

bool is_32bit(uint16_t first_half) { return (first_half & 0xF800u) >= 0xE800u; }

uint32_t subtract_flags(uint32_t a, uint32_t b) {
    const uint32_t r = a - b;
    return (r & kN) | (r ? 0 : kZ) | (a >= b ? kC : 0) | ((((a ^ b) & (a ^ r)) >> 31) ? kV : 0);
}

uint32_t add_flags(uint32_t a, uint32_t b) {
    const uint32_t r = a + b;
    return (r & kN) | (r ? 0 : kZ) | (r < a ? kC : 0) | (((~(a ^ b) & (a ^ r)) >> 31) ? kV : 0);
}

}  // namespace

std::optional<CountedLoop> CountedLoop::decode(const uint8_t* code, uint32_t head, uint32_t avail) {
    CountedLoop loop;
    uint32_t off = 0;
    auto half = [code](uint32_t o) { return uint16_t(code[o] | code[o + 1] << 8); };
    for (;;) {
        if (off + 2 > avail || ++loop.instructions_ > kMaxInstructions) return std::nullopt;
        const uint16_t hw = half(off);
        const uint32_t pc = head + off;
        Op op{Kind::Load};
        if (is_32bit(hw)) {
            if (off + 4 > avail) return std::nullopt;
            const uint16_t hw2 = half(off + 2);
            // CMP.W Rn, #const
            if ((hw & 0xFBF0u) != 0xF1B0u || (hw2 & 0x8F00u) != 0x0F00u || (hw & 0xFu) > 12) return std::nullopt;
            op = {Kind::CmpImm, 0, hw & 0xF, 0, thumb_expand_imm(((hw >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu))};
            loop.ops_.push_back(op);
            off += 4;
            continue;
        }
        off += 2;
        if (hw == 0xBF00u) continue;   // NOP
        if (hw >= 0x6800u && hw < 0x7000u) op = {Kind::Load, hw & 7, (hw >> 3) & 7, 0, ((hw >> 6) & 31u) * 4};
        else if (hw >= 0x3000u && hw < 0x4000u)
            op = {Kind::Add, (hw >> 8) & 7, 0, 0, (hw & 0x0800u) ? uint32_t(-int32_t(hw & 0xFFu)) : uint32_t(hw & 0xFFu)};
        else if ((hw & 0xFFC0u) == 0xB280u && (hw & 7) == ((hw >> 3) & 7)) op = {Kind::Uxth, hw & 7};
        else if ((hw & 0xF800u) == 0x2800u) op = {Kind::CmpImm, 0, (hw >> 8) & 7, 0, hw & 0xFFu};
        else if ((hw & 0xFFC0u) == 0x4280u) op = {Kind::CmpReg, 0, hw & 7, (hw >> 3) & 7};
        else if ((hw & 0xF000u) == 0xD000u && ((hw >> 8) & 0xFu) < 14) {
            const uint32_t target = pc + 4 + uint32_t(int32_t(int8_t(hw & 0xFFu)) * 2);
            op = {target == head ? Kind::Back : Kind::Exit, 0, 0, 0, 0, (hw >> 8) & 0xF};
            loop.ops_.push_back(op);
            if (target == head) break;
            continue;
        } else if ((hw & 0xF800u) == 0xE000u) {
            const int32_t imm = int32_t(uint32_t(hw & 0x7FFu) << 21) >> 20;
            const uint32_t target = pc + 4 + uint32_t(imm);
            if (target == head) {
                loop.ops_.push_back({Kind::Back, 0, 0, 0, 0, kAlways});
                break;
            }
            if (target <= pc || target - head >= avail) return std::nullopt;
            off = target - head;
            continue;
        } else
            return std::nullopt;
        loop.ops_.push_back(op);
    }
    if (!loop.validate()) return std::nullopt;
    return loop;
}

// Every register the loop writes is either loaded (before any use in the pass) or
// counted by one ADDS/SUBS; load addresses never change; every branch tests flags
// that are constant from pass to pass or leaves when an induction register by
// which ±1 a pass meets its bound.
bool CountedLoop::validate() {
    uint16_t loaded = 0, added = 0, narrowed = 0, used_unloaded = 0;
    for (const Op& op : ops_) {
        const uint16_t d = uint16_t(1u << op.rd);
        switch (op.kind) {
        case Kind::Load:
            if (loaded & d || added & d || used_unloaded & d) return false;
            loaded |= d;
            break;
        case Kind::Add:
            if (loaded & d || added & d) return false;
            added |= d;
            delta_[op.rd] = int32_t(op.imm);
            break;
        case Kind::Uxth:
            if (!(added & d) || narrowed & d) return false;
            narrowed |= d;
            break;
        case Kind::CmpReg: used_unloaded |= uint16_t(~loaded & (1u << op.rm)); [[fallthrough]];
        case Kind::CmpImm: used_unloaded |= uint16_t(~loaded & (1u << op.rn)); break;
        default: break;
        }
    }
    const uint16_t written = loaded | added;
    for (const Op& op : ops_)
        if (op.kind == Kind::Load && (written & (1u << op.rn))) return false;
    induction_ = added;
    narrow_ = narrowed;

    int setter = -1;
    uint16_t narrowed_so_far = 0, narrowed_at_setter = 0;
    for (size_t i = 0; i < ops_.size(); ++i) {
        const Op& op = ops_[i];
        if (op.kind == Kind::Uxth) narrowed_so_far |= uint16_t(1u << op.rd);
        if (op.kind == Kind::Add || op.kind == Kind::CmpImm || op.kind == Kind::CmpReg) {
            setter = int(i);
            narrowed_at_setter = narrowed_so_far;
        }
        if ((op.kind != Kind::Exit && op.kind != Kind::Back) || op.cond == kAlways) continue;
        if (setter < 0) return false;   // flags from before the loop
        const Op& s = ops_[size_t(setter)];
        int reg = -1;
        if (s.kind == Kind::Add) reg = s.rd;
        else {
            const bool n_counts = induction_ & (1u << s.rn);
            const bool m_counts = s.kind == Kind::CmpReg && (induction_ & (1u << s.rm));
            if (n_counts && m_counts) return false;
            if (n_counts) reg = s.rn;
            if (m_counts) reg = s.rm;
        }
        if (reg < 0) continue;   // constant from pass to pass
        const bool leaves_when_equal = (op.kind == Kind::Exit && op.cond == kEq) || (op.kind == Kind::Back && op.cond == kNe);
        if (!leaves_when_equal || (delta_[reg] != 1 && delta_[reg] != -1)) return false;
        const bool narrow = narrow_ & (1u << reg);
        // A 16-bit count is tested only once narrowed (or before it changes): its values stay below 0x10000.
        if (narrow && !(narrowed_at_setter & (1u << reg))) {
            bool changed_before = s.kind == Kind::Add;
            for (int j = 0; j < setter; ++j) changed_before |= ops_[size_t(j)].kind == Kind::Add && ops_[size_t(j)].rd == reg;
            if (changed_before) return false;
        }
        watches_.push_back({i, reg, delta_[reg], 0, narrow ? 0xFFFFu : 0xFFFFFFFFu});
    }
    return true;
}

// One pass from s; false when it leaves the loop or loads from something other than memory.
bool CountedLoop::run_pass(State& s, const Words& memory, Pass* pass) const {
    uint32_t value = 0, bound = 0;   // what the last flag-setting instruction compared
    size_t watch = 0;
    for (size_t i = 0; i < ops_.size(); ++i) {
        const Op& op = ops_[i];
        switch (op.kind) {
        case Kind::Load: {
            const uint32_t a = s.r[op.rn] + op.imm;
            if ((a & 3u) || !memory.word(a, s.r[op.rd])) {
                polls_registers_ = true;
                return false;
            }
            break;
        }
        case Kind::Add:
            s.nzcv = int32_t(op.imm) < 0 ? subtract_flags(s.r[op.rd], -op.imm) : add_flags(s.r[op.rd], op.imm);
            s.r[op.rd] += op.imm;
            value = s.r[op.rd];
            bound = 0;
            break;
        case Kind::Uxth: s.r[op.rd] &= 0xFFFFu; break;
        case Kind::CmpImm:
            s.nzcv = subtract_flags(s.r[op.rn], op.imm);
            value = s.r[op.rn];
            bound = op.imm;
            break;
        case Kind::CmpReg:
            s.nzcv = subtract_flags(s.r[op.rn], s.r[op.rm]);
            value = (induction_ & (1u << op.rm)) ? s.r[op.rm] : s.r[op.rn];
            bound = (induction_ & (1u << op.rm)) ? s.r[op.rn] : s.r[op.rm];
            break;
        case Kind::Exit:
        case Kind::Back: {
            const bool taken = ThumbBlock::holds(unsigned(op.cond), s.nzcv);
            if (watch < watches_.size() && watches_[watch].op == i) {
                if (pass) {
                    pass->compared.push_back(value);
                    pass->compared.push_back(bound);
                }
                ++watch;
            }
            if ((op.kind == Kind::Exit) == taken) return false;
            break;
        }
        }
    }
    return true;
}

uint64_t CountedLoop::advance(State& s, uint64_t limit, const Words& memory) const {
    if (!limit) return 0;
    for (int r = 0; r < 13; ++r)
        if ((narrow_ & (1u << r)) && s.r[r] > 0xFFFFu) return 0;
    State first = s;
    Pass pass;
    if (!run_pass(first, memory, &pass)) return 0;
    uint64_t k = limit;
    for (size_t w = 0; w < watches_.size(); ++w) {
        const Watch& watch = watches_[w];
        const uint32_t value = pass.compared[2 * w], bound = pass.compared[2 * w + 1];
        // The first pass at which the tested value equals the bound (never the first: it stayed).
        const uint32_t passes = (watch.delta > 0 ? bound - value : value - bound) & watch.modulus_mask;
        if (passes < k) k = passes;
    }
    if (!k) return 0;
    // k - 1 passes move each count by its step; the last pass is run to leave the flags as it does.
    State before_last = first;
    for (int r = 0; r < 13; ++r)
        if (induction_ & (1u << r)) {
            const uint32_t mask = (narrow_ & (1u << r)) ? 0xFFFFu : 0xFFFFFFFFu;
            before_last.r[r] = (s.r[r] + uint32_t(delta_[r]) * uint32_t(k - 1)) & mask;
        }
    before_last.nzcv = s.nzcv;
    if (!run_pass(before_last, memory, nullptr)) return 0;
    s = before_last;
    return k;
}

}  // namespace sim
