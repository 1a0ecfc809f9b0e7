// Blocks run in C++ against the emulator itself: for each instruction form the
// decoder knows, from many register and flag states (the corner values of
// shifts, carries and overflow among them), the registers, flags, the address
// the block goes on at and every byte of memory must be what Unicorn leaves.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "thumb_block.h"

namespace {

// Checks the block decoder and runner against Unicorn by running the same code from the same start
// state on both and comparing the results. compare_all opens one engine per case and calls compare
// for many states; compare builds a random image and registers, runs the engine on its copy, then
// decodes and runs the block on another. Both copies start from one image, so a difference at the
// end comes from execution alone. The tests after those tables use no engine: they check interrupt
// masking, faulting transfers and refused code against written expectations.
constexpr uint32_t kCode = 0x100, kData = 0x800, kStack = 0xC00, kSize = 0x1000;
// States tried for each case. Since compare_all takes the window kind from i % 3, 100 gives 34
// runs with no window, 33 with all memory and 33 with a part.
constexpr int kStates = 100;

// Memory behind the port: a flat image whose index is the address. The windows set in compare
// point into this same vector, so direct and port accesses must end up in the same bytes.
struct Flat : sim::ThumbBlock::DataPort {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
    uint32_t load(uint32_t addr, unsigned width) override {
        uint32_t v = 0;
        // The result is dropped: at() is here to throw when the last byte lies past the image,
        // which fails the test instead of reading outside the vector. Narrow loads come back
        // zero-extended, because v starts at 0 and only width bytes are copied, so sign extension
        // for ldrsb and ldrsh is left to the block.
        bytes.at(addr + width - 1);
        std::memcpy(&v, &bytes[addr], width);
        return v;
    }
    // Answers for every address, since reading this memory has no side effect; an address outside
    // the image throws in load.
    bool peek(uint32_t addr, uint32_t& value) override {
        value = load(addr, 4);
        return true;
    }
    void store(uint32_t addr, uint32_t value, unsigned width) override {
        bytes.at(addr + width - 1);   // in range
        std::memcpy(&bytes[addr], &value, width);
    }
    std::string masks;   // "D" for each CPSID i, "E" for each CPSIE i
    void mask_interrupts(bool m) override { masks += m ? 'D' : 'E'; }
};

// The index is the ARM register number, so kRegs[i] pairs with Regs::r[i]. The loops in compare
// stop at 14, because the block hands back its next address as a return value and not in a
// register.
const int kRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                       UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// One block to try; it is placed at kCode and has to decode as a whole, or compare fails.
struct Case {
    std::vector<uint16_t> code;
    const char* what;
    unsigned engine_count = 0;   // instructions as the engine counts them (an IT block as one); 0: as decoded
};

// Two draws in three are fully random, the third picks one of the twelve corners. 31, 32 and 33
// lie around the register width for shifts by register; 0x7FFFFFFF and 0x80000000 are the signed
// limits where overflow turns.
uint32_t corner_or_random(std::mt19937& rng) {
    static const uint32_t kCorners[] = {0, 1, 2, 31, 32, 33, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu, 0x8000u, 0xFFu};
    return rng() % 3 ? uint32_t(rng()) : kCorners[rng() % (sizeof kCorners / sizeof kCorners[0])];
}

// What the registers and memory hold: anything, addresses into the data, or code
// addresses for branches through registers and the stack.
enum class Values { Any, Data, Returns };

// Which memory the block reads and writes itself, the rest going through the port:
// none, all, or a part whose ends the data and the stack straddle.
enum class Windows { None, All, Part };

// Runs the code of one case from one state on both.
void compare(uc_engine* uc, std::vector<uint8_t>& theirs, const Case& c, Values values, Windows windows, std::mt19937& rng) {
    // With Any, r1 and r2 stay arbitrary, so such cases must not load or store through them.
    const bool memory = values != Values::Any;
    std::vector<uint8_t> image(kSize);
    for (auto& b : image) b = uint8_t(rng());
    // Every word from kData up becomes a code address, not just those on the stack, since one case
    // loads pc through r1. Bit 0 is set because a Cortex-M faults on a loaded pc without it. The
    // address varies with the slot, 0x181 at 0x800 and 0x185 at 0x804, so a pc taken from the
    // neighbouring word shows up.
    if (values == Values::Returns)
        for (uint32_t a = kData; a < kSize; a += 4) {
            const uint32_t to = (kCode + 0x80 + (a & 0x3Cu)) | 1u;
            std::memcpy(&image[a], &to, 4);
        }
    for (size_t i = 0; i < c.code.size(); ++i) std::memcpy(&image[kCode + 2 * i], &c.code[i], 2);
    sim::ThumbBlock::Regs s{};
    for (int i = 0; i < 15; ++i) s.r[i] = corner_or_random(rng);
    if (memory) {
        // A multiple of 16 from 0x800 to 0xBF0: ldm, stm, ldrd and strd need word alignment. The
        // offsets in the tables stay inside the image and clear of the code: stmdb of four
        // registers reaches down to 0x7F0, and ldr.w with #291 ends at 0xD16.
        s.r[1] = kData + (uint32_t(rng()) & 0x3F0u);
        // An index from 0 to 31, odd values included, so that single loads and stores of words and
        // half-words come unaligned too.
        s.r[2] = uint32_t(rng()) & 0x1Fu;
    }
    // Set for every kind of values, because the stack pointer of a Cortex-M is word-aligned and an
    // arbitrary number would not be. From 0xC00 to 0xDF8 it leaves room for the pushes below and
    // the pops above.
    s.r[13] = kStack + (uint32_t(rng()) & 0x1F8u);
    if (values == Values::Returns) {
        // r3 and lr hold targets that differ from each other and from the addresses in memory
        // (0x161, 0x171, and 0x181 upwards), so a branch through the wrong source ends at another
        // address.
        s.r[3] = (kCode + 0x60) | 1u;
        s.r[14] = (kCode + 0x70) | 1u;
    }
    // Only the top four bits: N, Z, C and V sit in bits 31 to 28.
    s.nzcv = uint32_t(rng()) & 0xF0000000u;

    // Copied into the existing buffer, which the engine has mapped by pointer. The sizes are
    // equal, so the vector keeps its storage; a larger image would move it and leave the engine on
    // freed memory.
    theirs = image;
    for (int i = 0; i < 15; ++i) uc_reg_write(uc, kRegs[i], &s.r[i]);
    uc_reg_write(uc, UC_ARM_REG_APSR_NZCV, &s.nzcv);

    // Exactly the bytes of the case, so the decoder works from the block alone and not from the
    // random bytes that follow it in the image.
    const std::vector<uint8_t> bytes(image.begin() + kCode, image.begin() + kCode + 2 * c.code.size());
    auto block = sim::ThumbBlock::decode(bytes.data(), kCode, uint32_t(bytes.size()));
    ASSERT_TRUE(block) << c.what;
    // Bit 0 of the start address selects Thumb state. The end address is never reached; the
    // instruction count stops the engine, so a taken branch ends the run at its target without
    // running the random bytes there.
    ASSERT_EQ(uc_emu_start(uc, kCode | 1u, 0xFFFFFFFFu, 0, c.engine_count ? c.engine_count : block->instructions()), UC_ERR_OK) << c.what;

    Flat ours;
    ours.bytes = image;
    if (windows == Windows::All) {
        ASSERT_TRUE(ours.window(0, kSize, ours.bytes.data(), true));
    } else if (windows == Windows::Part) {
        // Loads are direct below 0xA00 and stores only below 0x900, so in between a store goes
        // through the port while a load does not. Addresses from r1 fall on both sides, and an
        // unaligned one can cross an end: r1 = 0x9F0 with r2 = 13 loads the bytes 0x9FD to 0xA00.
        ASSERT_TRUE(ours.window(0, 0xA00, ours.bytes.data(), false));
        ours.writable[0] = {0, 0x900, ours.bytes.data()};
    }
    // run changes s in place; the start values are kept for the failure messages.
    const sim::ThumbBlock::Regs before = s;
    uint32_t unrun = 0;
    const uint32_t next = block->run(s, ours, unrun);
    // Anything left unrun would make the comparisons below set part of a block against the
    // engine's whole one.
    EXPECT_EQ(unrun, 0u) << c.what;
    uint32_t value = 0;
    for (int i = 0; i < 15; ++i) {
        uc_reg_read(uc, kRegs[i], &value);
        EXPECT_EQ(s.r[i], value) << c.what << ": r" << i << " from r1=" << std::hex << before.r[1] << " r2=" << before.r[2]
                                 << " nzcv=" << before.nzcv;
    }
    uc_reg_read(uc, UC_ARM_REG_PC, &value);
    EXPECT_EQ(next, value) << c.what << ": where it goes on";
    uc_reg_read(uc, UC_ARM_REG_XPSR, &value);
    // XPSR also holds the Thumb bit and the exception number, so all but the four flags is masked
    // off.
    EXPECT_EQ(s.nzcv, value & 0xF0000000u) << c.what << ": flags from r0=" << std::hex << before.r[0] << " r1=" << before.r[1]
                                          << " r2=" << before.r[2] << " nzcv=" << before.nzcv;
    // The whole image is compared, so a store to a wrong address is found as well as a wrong
    // value.
    EXPECT_TRUE(ours.bytes == theirs) << c.what << ": memory";
}

void compare_all(const std::vector<Case>& cases, Values values) {
    // A fixed seed brings a failing state back on the next run. The generator is shared by all
    // cases of a table, so adding or moving one changes the states of those after it.
    std::mt19937 rng(1768);
    for (const Case& c : cases) {
        // A new engine for each case: compare writes the code straight into the mapped buffer,
        // where Unicorn does not see the change and could go on running what it translated for the
        // case before.
        uc_engine* uc = nullptr;
        ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), UC_ERR_OK);
        // Has to come before the mapping and the register writes, as Unicorn fixes its CPU model
        // when it is first used.
        uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3);
        std::vector<uint8_t> theirs(kSize);
        // The engine works in this vector itself, so compare reads its results there without
        // copying. The vector has to outlive the engine, which is closed before the end of the
        // loop body. Unicorn maps whole 4 KB pages, and kSize is one.
        uc_mem_map_ptr(uc, 0, kSize, UC_PROT_ALL, theirs.data());
        // HasFailure looks at the whole test, so after the first failure the remaining cases are
        // opened but run no state.
        for (int i = 0; i < kStates && !::testing::Test::HasFailure(); ++i) compare(uc, theirs, c, values, Windows(i % 3), rng);
        uc_close(uc);
    }
}

// Nothing here touches memory, so the registers other than sp can hold anything. Shifts by
// register use only the low byte of the count: the corner 0x8000 shifts by 0 and 0xFFFF by 255. A
// zero divisor for udiv and sdiv can come from the corners too.
TEST(ThumbBlock, DataProcessingAsTheEmulatorDoesIt) {
    compare_all({
        {{0x00C8}, "lsls r0, r1, #3"},
        {{0x0048}, "lsls r0, r1, #1"},
        {{0x07C8}, "lsls r0, r1, #31"},
        {{0x085A}, "lsrs r2, r3, #1"},
        {{0x102C}, "asrs r4, r5, #32"},
        {{0x081A}, "lsrs r2, r3, #32"},
        {{0x17EC}, "asrs r4, r5, #31"},
        {{0x0008}, "movs r0, r1"},
        {{0x1888}, "adds r0, r1, r2"},
        {{0x1A88}, "subs r0, r1, r2"},
        {{0xEB01, 0x0002}, "add.w r0, r1, r2"},
        {{0x1F63}, "subs r3, r4, #5"},
        {{0x25C8}, "movs r5, #200"},
        {{0x2E07}, "cmp r6, #7"},
        {{0x37FF}, "adds r7, #255"},
        {{0x3901}, "subs r1, #1"},
        {{0x4008}, "ands r0, r1"},
        {{0x4048}, "eors r0, r1"},
        {{0x4088}, "lsls r0, r1"},
        {{0x40C8}, "lsrs r0, r1"},
        {{0x4108}, "asrs r0, r1"},
        {{0x4148}, "adcs r0, r1"},
        {{0x4188}, "sbcs r0, r1"},
        {{0x41C8}, "rors r0, r1"},
        {{0x4208}, "tst r0, r1"},
        {{0x4248}, "negs r0, r1"},
        {{0x4288}, "cmp r0, r1"},
        {{0x42C8}, "cmn r0, r1"},
        {{0x4308}, "orrs r0, r1"},
        {{0x4348}, "muls r0, r1"},
        {{0x4388}, "bics r0, r1"},
        {{0x43C8}, "mvns r0, r1"},
        {{0x4488}, "add r8, r1"},
        {{0x4591}, "cmp r9, r2"},
        {{0x469A}, "mov sl, r3"},
        {{0x4660}, "mov r0, ip"},
        {{0xA804}, "add r0, sp, #16"},
        {{0xB002}, "add sp, #8"},
        {{0xB082}, "sub sp, #8"},
        {{0xBA08}, "rev r0, r1"},
        {{0xBA48}, "rev16 r0, r1"},
        {{0xBAC8}, "revsh r0, r1"},
        {{0xB208}, "sxth r0, r1"},
        {{0xB248}, "sxtb r0, r1"},
        {{0xB288}, "uxth r0, r1"},
        {{0xB2C8}, "uxtb r0, r1"},
        {{0xF011, 0x20FF}, "ands.w r0, r1, #4278255360"},
        {{0xF031, 0x4000}, "bics.w r0, r1, #2147483648"},
        {{0xF443, 0x727F}, "orr.w r2, r3, #1020"},
        {{0xF073, 0x0255}, "orns r2, r3, #85"},
        {{0xF095, 0x4470}, "eors.w r4, r5, #4026531840"},
        {{0xF414, 0x3F80}, "tst.w r4, #65536"},
        {{0xF014, 0x4F00}, "tst.w r4, #2147483648"},
        {{0xF014, 0x0FFF}, "tst.w r4, #255"},
        {{0xF44F, 0x7080}, "mov.w r0, #256"},
        {{0xF517, 0x7680}, "adds.w r6, r7, #256"},
        {{0xF157, 0x0601}, "adcs.w r6, r7, #1"},
        {{0xF177, 0x0601}, "sbcs.w r6, r7, #1"},
        {{0xF1B2, 0x01FF}, "subs.w r1, r2, #255"},
        {{0xF1B3, 0x6F80}, "cmp.w r3, #67108864"},
        {{0xF113, 0x0F01}, "cmn.w r3, #1"},
        {{0xF1D5, 0x0400}, "rsbs r4, r5, #0"},
        {{0xF05F, 0x4040}, "movs.w r0, #3221225472"},
        {{0xF06F, 0x0007}, "mvn.w r0, #7"},
        {{0xF601, 0x70FF}, "addw r0, r1, #4095"},
        {{0xF2AD, 0x0004}, "subw r0, sp, #4"},
        {{0xF64B, 0x60EF}, "movw r0, #48879"},
        {{0xF6CD, 0x60AD}, "movt r0, #57005"},
        {{0xF3C1, 0x1048}, "ubfx r0, r1, #5, #9"},
        {{0xF341, 0x00CB}, "sbfx r0, r1, #3, #12"},
        {{0xF361, 0x200F}, "bfi r0, r1, #8, #8"},
        {{0xF36F, 0x1017}, "bfc r0, #4, #20"},
        {{0xEB11, 0x00C2}, "adds.w r0, r1, r2, lsl #3"},
        {{0xEBB1, 0x0012}, "subs.w r0, r1, r2, lsr #32"},
        {{0xEA01, 0x10E2}, "and.w r0, r1, r2, asr #7"},
        {{0xEA51, 0x2072}, "orrs.w r0, r1, r2, ror #9"},
        {{0xEA81, 0x0032}, "eor.w r0, r1, r2, rrx"},
        {{0xEA4F, 0x0081}, "mov.w r0, r1, lsl #2"},
        {{0xEA5F, 0x0061}, "movs.w r0, r1, asr #1"},
        {{0xEA7F, 0x0001}, "mvns.w r0, r1"},
        {{0xEA21, 0x0002}, "bic.w r0, r1, r2"},
        {{0xEA61, 0x0002}, "orn r0, r1, r2"},
        {{0xEA90, 0x0F01}, "teq r0, r1"},
        {{0xEBB0, 0x0F41}, "cmp.w r0, r1, lsl #1"},
        {{0xEBC1, 0x0002}, "rsb r0, r1, r2"},
        {{0xEB61, 0x0002}, "sbc.w r0, r1, r2"},
        {{0xFA01, 0xF002}, "lsl.w r0, r1, r2"},
        {{0xFA31, 0xF002}, "lsrs.w r0, r1, r2"},
        {{0xFA41, 0xF002}, "asr.w r0, r1, r2"},
        {{0xFA71, 0xF002}, "rors.w r0, r1, r2"},
        {{0xFA5F, 0xF091}, "uxtb.w r0, r1, ror #8"},
        {{0xFA0F, 0xF0A1}, "sxth.w r0, r1, ror #16"},
        {{0xFA91, 0xF081}, "rev.w r0, r1"},
        {{0xFA91, 0xF0A1}, "rbit r0, r1"},
        {{0xFAB1, 0xF081}, "clz r0, r1"},
        {{0xFB01, 0xF002}, "mul.w r0, r1, r2"},
        {{0xFB01, 0x3002}, "mla r0, r1, r2, r3"},
        {{0xFB01, 0x3012}, "mls r0, r1, r2, r3"},
        {{0xFBB1, 0xF0F2}, "udiv r0, r1, r2"},
        {{0xFB91, 0xF0F2}, "sdiv r0, r1, r2"},
    }, Values::Any);
}

// Covers write-back before and after the access, negative offsets, and a base register that is
// itself loaded (ldmia r1, {r0, r1}). The literal load reads from its own pc: (0x100 + 4) + 4 =
// 0x108, past the four bytes of code, where the image holds random data.
TEST(ThumbBlock, LoadsAndStoresAsTheEmulatorDoesThem) {
    compare_all({
        {{0x6848}, "ldr r0, [r1, #4]"},
        {{0x608B}, "str r3, [r1, #8]"},
        {{0x7948}, "ldrb r0, [r1, #5]"},
        {{0x70CB}, "strb r3, [r1, #3]"},
        {{0x88C8}, "ldrh r0, [r1, #6]"},
        {{0x804B}, "strh r3, [r1, #2]"},
        {{0x5688}, "ldrsb r0, [r1, r2]"},
        {{0x5E88}, "ldrsh r0, [r1, r2]"},
        {{0x5888}, "ldr r0, [r1, r2]"},
        {{0x508B}, "str r3, [r1, r2]"},
        {{0x548B}, "strb r3, [r1, r2]"},
        {{0x9802}, "ldr r0, [sp, #8]"},
        {{0x9303}, "str r3, [sp, #12]"},
        {{0xF8D1, 0x0123}, "ldr.w r0, [r1, #291]"},
        {{0xF801, 0x5B02}, "strb.w r5, [r1], #2"},
        {{0xF801, 0x0C03}, "strb.w r0, [r1, #-3]"},
        {{0xF831, 0x3B02}, "ldrh.w r3, [r1], #2"},
        {{0xF851, 0x3D08}, "ldr.w r3, [r1, #-8]!"},
        {{0xF841, 0x3904}, "str.w r3, [r1], #-4"},
        {{0xF851, 0x0C04}, "ldr.w r0, [r1, #-4]"},
        {{0xF991, 0x3007}, "ldrsb.w r3, [r1, #7]"},
        {{0xF931, 0x3C06}, "ldrsh.w r3, [r1, #-6]"},
        {{0xF841, 0x3022}, "str.w r3, [r1, r2, lsl #2]"},
        {{0xF811, 0x3012}, "ldrb.w r3, [r1, r2, lsl #1]"},
        {{0xB515}, "push {r0, r2, r4, lr}"},
        {{0xBC38}, "pop {r3, r4, r5}"},
        {{0xC91C}, "ldmia r1!, {r2, r3, r4}"},
        {{0xC109}, "stmia r1!, {r0, r3}"},
        {{0xC903}, "ldmia r1, {r0, r1}"},
        {{0xE8B1, 0x010C}, "ldmia.w r1!, {r2, r3, r8}"},
        {{0xE921, 0x401C}, "stmdb r1!, {r2, r3, r4, lr}"},
        {{0xE911, 0x000C}, "ldmdb r1, {r2, r3}"},
        {{0xE92D, 0x41F0}, "stmdb sp!, {r4, r5, r6, r7, r8, lr}"},
        {{0xE8BD, 0x03F0}, "ldmia.w sp!, {r4, r5, r6, r7, r8, r9}"},
        {{0xE9D1, 0x2302}, "ldrd r2, r3, [r1, #8]"},
        {{0xE961, 0x2302}, "strd r2, r3, [r1, #-8]!"},
        {{0xE8F1, 0x4504}, "ldrd r4, r5, [r1], #16"},
        {{0x4801, 0xBF00}, "ldr r0, [pc, #4]; nop"},
    }, Values::Data);
}

// These targets are relative to the pc, so any register values will do. In the first case beq sits
// at 0x102 and goes on at 0x108 if taken, at 0x104 if not; the bpl reaches back to 0xFE, before
// the block. For bl the return address is checked as well, as r14.
TEST(ThumbBlock, BranchesEndTheBlockWhereTheEmulatorGoesOn) {
    compare_all({
        {{0x2800, 0xD001}, "cmp r0, #0; beq"},
        {{0x4288, 0xD801}, "cmp r0, r1; bhi"},
        {{0x4288, 0xDA01}, "cmp r0, r1; bge"},
        {{0x4288, 0xDC01}, "cmp r0, r1; bgt"},
        {{0x4288, 0xD901}, "cmp r0, r1; bls"},
        {{0x1A40, 0xD601}, "subs r0, r0, r1; bvs"},
        {{0x0740, 0xD5FC}, "lsls r0, r0, #29; bpl back"},
        {{0xB110}, "cbz r0"},
        {{0xB910}, "cbnz r0"},
        {{0xE002}, "b"},
        {{0xF000, 0xB802}, "b.w"},
        {{0xF000, 0xF802}, "bl"},
        {{0x2800, 0xF040, 0x8002}, "cmp r0, #0; bne.w"},
        {{0x2800, 0xF47F, 0xAFFC}, "cmp r0, #0; bne.w back"},
    }, Values::Any);
}

// The random flags choose which side of an IT block runs, and each such block has a count of 1 for
// the engine. In the itete case, HI at the start gives r0 = r1 << 2, at least 0x2000; comparing
// that with 3 keeps HI true, so adcls is skipped. With LS at the start, the sub and the adc run
// instead.
TEST(ThumbBlock, BranchesThroughRegistersAndTheStackAndItBlocks) {
    compare_all({
        {{0x4770}, "bx lr"},
        {{0x4798}, "blx r3"},
        {{0xBD10}, "pop {r4, pc}"},
        {{0xBD00}, "pop {pc}"},
        {{0xE8BD, 0x8030}, "ldmia.w sp!, {r4, r5, pc}"},
        {{0xE891, 0x8004}, "ldmia.w r1, {r2, pc}"},
        {{0xBF14, 0x2001, 0x2000}, "ite ne; movne r0, #1; moveq r0, #0", 1},
        {{0xBF0C, 0x2001, 0x2102}, "ite eq; moveq r0, #1; movne r1, #2", 1},
        {{0xBF04, 0x2001, 0x2002}, "itt eq; moveq r0, #1; moveq r0, #2", 1},
        {{0xBF04, 0x1840, 0x4770}, "itt eq; addeq r0, r1; bxeq lr", 1},
        {{0xBF8B, 0x0088, 0x1A40, 0x2803, 0xEB41, 0x0002}, "itete hi; lslhi; subls; cmphi; adcls.w", 1},
        {{0xBF48, 0xBD10}, "it mi; popmi {r4, pc}", 1},
    }, Values::Returns);
}

// CPSID i and CPSIE i reach the port in program order, between the instructions around them.
TEST(ThumbBlock, MasksInterruptsThroughThePort) {
    const uint16_t code[] = {0xB672, 0x2001, 0xB662, 0xB672};   // cpsid i; movs r0, #1; cpsie i; cpsid i
    auto block = sim::ThumbBlock::decode(reinterpret_cast<const uint8_t*>(code), kCode, sizeof code);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->instructions(), 4u);
    Flat port;
    sim::ThumbBlock::Regs s{};
    // Starts at 1 so that the 0 expected below proves run wrote it.
    uint32_t unrun = 1;
    EXPECT_EQ(block->run(s, port, unrun), kCode + sizeof code);
    EXPECT_EQ(unrun, 0u);
    EXPECT_EQ(s.r[0], 1u);
    EXPECT_EQ(port.masks, "DED");
}

// A transfer the chip faults on is not run: it and the instructions after it (an IT
// or a NOP among them) are left to the emulator, which goes on at its address.
TEST(ThumbBlock, LeavesAFaultingTransferUnrun) {
    struct Faulting {
        std::vector<uint16_t> code;
        uint32_t r1, sp;
        uint32_t at, unrun;   // the transfer's offset, instructions from it to the end
        const char* what;
    };
    // In the first case mov.w takes bytes 0 to 3, so the ldmia is at 4, and with the nop and the
    // movs three instructions remain. In the second the IT is at 4 and its pop at 6: the address
    // to go on at is that of the pop, not of the IT. ldm, pop and strd need a word-aligned
    // address, which 0x802 and 0xC01 are not.
    const Faulting cases[] = {
        {{0xF04F, 0x0001, 0xC90C, 0xBF00, 0x2002}, kData + 2, kStack, 4, 3, "mov.w r0, #1; ldmia r1!, {r2, r3}; nop; movs"},
        {{0xF04F, 0x0001, 0xBF48, 0xBD10}, kData, kStack + 1, 6, 1, "mov.w r0, #1; it mi; popmi {r4, pc}"},
        {{0xBF00, 0xF04F, 0x0001, 0xE9C1, 0x2300, 0x2001}, kData + 2, kStack, 6, 2, "nop; mov.w r0, #1; strd r2, r3, [r1]; movs"},
    };
    for (const Faulting& c : cases) {
        auto block = sim::ThumbBlock::decode(reinterpret_cast<const uint8_t*>(c.code.data()), kCode, uint32_t(2 * c.code.size()));
        ASSERT_TRUE(block) << c.what;
        Flat port;
        // The window covers the whole image, so the addresses are all within reach and alignment
        // alone stops the transfer.
        ASSERT_TRUE(port.window(0, kSize, port.bytes.data(), true));
        sim::ThumbBlock::Regs s{};
        s.r[1] = c.r1;
        s.r[13] = c.sp;
        s.nzcv = 0x80000000u;   // N: the IT block's instruction runs
        uint32_t unrun = 0;
        EXPECT_EQ(block->run(s, port, unrun), kCode + c.at) << c.what;
        EXPECT_EQ(unrun, c.unrun) << c.what;
        // The mov.w before the transfer has run and leaves the flags alone. A movs run after it
        // would clear N, which the next check catches even in the last case, where that movs also
        // puts 1 in r0.
        EXPECT_EQ(s.r[0], 1u) << c.what;
        EXPECT_EQ(s.nzcv, 0x80000000u) << c.what;
    }
}

// Decoding is all or nothing: one instruction it cannot take refuses the whole block, even behind
// others that it knows. In the first case 0xBF14 opens an IT block of two instructions and only
// one follows.
TEST(ThumbBlock, LeavesOutWhatItDoesNotKnow) {
    struct Refused {
        std::vector<uint16_t> code;
        const char* what;
    };
    const Refused cases[] = {
        {{0xBF14, 0x2001}, "an IT block the next block would go on with"},
        {{0xBF08, 0xD001}, "it eq; beq"},
        {{0xBF08, 0xB662}, "cpsie i in an IT block"},
        {{0xB671}, "cpsid f"},
        {{0xBF30}, "wfi"},
        {{0xF3EF, 0x8010}, "mrs r0, primask"},
        {{0xE7FE, 0xBF00}, "a branch before the end of the block"},
        {{0xF8D1}, "half of a 32-bit instruction"},
        {{0x4487}, "add pc, r0"},
    };
    for (const Refused& c : cases) {
        std::vector<uint8_t> b;
        for (uint16_t h : c.code) {
            // Low byte first, the order in which Thumb half-words lie in memory.
            b.push_back(uint8_t(h));
            b.push_back(uint8_t(h >> 8));
        }
        EXPECT_FALSE(sim::ThumbBlock::decode(b.data(), kCode, uint32_t(b.size()))) << c.what;
    }
}

}  // namespace
