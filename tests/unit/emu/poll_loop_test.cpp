// The emulator runs a block forward only when its passes keep no state: a poll
// loop taken for pure that counts its passes would end at the wrong time.
#include <gtest/gtest.h>

#include <vector>

#include "arm_cpu.h"

namespace {

struct Block {
    const char* what;
    std::vector<uint16_t> code;   // Thumb half-words from the block's start at 0x474
    bool pure;
};

const Block kBlocks[] = {
    {"a status poll", {0x6818, 0x0740, 0xD5FC}, true},                     // ldr r0,[r3,#12]; lsls r0,#29; bpl
    {"a poll that tests a loaded byte", {0x7818, 0x2801, 0xD1FC}, true},   // ldrb r0,[r3]; cmp r0,#1; bne
    {"a poll that counts its passes", {0x6818, 0x3901, 0x0740, 0xD5FB}, false},   // ... subs r1,#1 ...
    {"a poll that stores", {0x6818, 0x6019, 0x0740, 0xD5FB}, false},       // ... str r1,[r3] ...
    {"a shift of last pass's value", {0x0049, 0x6818, 0x0740, 0xD5FB}, false},    // lsls r1,r1,#1 first
    {"a branch elsewhere", {0x6818, 0x0740, 0xD5FD}, false},
    {"no load at all", {0x2000, 0x2800, 0xD0FC}, false},
};

class PurePoll : public ::testing::TestWithParam<Block> {};

TEST_P(PurePoll, OnlyLoopsThatKeepNoStateArePure) {
    const Block& b = GetParam();
    std::vector<uint8_t> bytes;
    for (uint16_t h : b.code) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    EXPECT_EQ(sim::ArmCpu::pure_poll(bytes.data(), 0x474, uint32_t(bytes.size())), b.pure) << b.what;
}

INSTANTIATE_TEST_SUITE_P(Each, PurePoll, ::testing::ValuesIn(kBlocks));

}  // namespace
