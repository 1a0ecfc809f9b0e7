// The emulator runs a block forward only when its passes keep no state: a poll
// loop taken for pure that counts its passes would end at the wrong time. A pass
// run ahead is kept for the registers the pass reads before writing them: one
// left out (a mask in a register) would let a kept pass answer for another mask.
#include <gtest/gtest.h>

#include <vector>

#include "arm_cpu.h"

namespace {

struct Block {
    const char* what;
    std::vector<uint16_t> code;   // Thumb half-words from the block's start at 0x474
    bool pure;
    uint16_t inputs;   // of a pure one: the registers a pass reads before writing them
};

const Block kBlocks[] = {
    {"a status poll", {0x6818, 0x0740, 0xD5FC}, true, 1u << 3},                     // ldr r0,[r3,#12]; lsls r0,#29; bpl
    {"a poll that tests a loaded byte", {0x7818, 0x2801, 0xD1FC}, true, 1u << 3},   // ldrb r0,[r3]; cmp r0,#1; bne
    {"a poll with its mask in a register", {0x6818, 0x4210, 0xD0FC}, true, 1u << 3 | 1u << 2},   // ... tst r0,r2; beq
    {"a poll that counts its passes", {0x6818, 0x3901, 0x0740, 0xD5FB}, false, 0},   // ... subs r1,#1 ...
    {"a poll that stores", {0x6818, 0x6019, 0x0740, 0xD5FB}, false, 0},       // ... str r1,[r3] ...
    {"a shift of last pass's value", {0x0049, 0x6818, 0x0740, 0xD5FB}, false, 0},    // lsls r1,r1,#1 first
    {"a branch elsewhere", {0x6818, 0x0740, 0xD5FD}, false, 0},
    {"no load at all", {0x2000, 0x2800, 0xD0FC}, false, 0},
};

class PurePoll : public ::testing::TestWithParam<Block> {};

TEST_P(PurePoll, OnlyLoopsThatKeepNoStateArePure) {
    const Block& b = GetParam();
    std::vector<uint8_t> bytes;
    for (uint16_t h : b.code) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    uint16_t inputs = 0;
    EXPECT_EQ(sim::ArmCpu::pure_poll(bytes.data(), 0x474, uint32_t(bytes.size()), &inputs), b.pure) << b.what;
    if (b.pure) {
        EXPECT_EQ(inputs, b.inputs) << b.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, PurePoll, ::testing::ValuesIn(kBlocks));

}  // namespace
