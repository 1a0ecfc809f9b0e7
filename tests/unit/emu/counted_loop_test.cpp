// Counted loops run forward: k passes at once must leave what k single passes leave,
// stop before the pass that leaves the loop, and loops that do not fit stay unrecognised.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "counted_loop.h"

namespace {

constexpr uint32_t kHead = 0x3282;
constexpr uint16_t kNop = 0xBF00;

struct Ram : sim::CountedLoop::Words {
    std::map<uint32_t, uint32_t> words;
    bool word(uint32_t addr, uint32_t& value) const override {
        auto it = words.find(addr);
        if (it == words.end()) return false;
        value = it->second;
        return true;
    }
};

std::vector<uint8_t> bytes(const std::vector<uint16_t>& halves) {
    std::vector<uint8_t> b;
    for (uint16_t h : halves) {
        b.push_back(uint8_t(h));
        b.push_back(uint8_t(h >> 8));
    }
    return b;
}

std::optional<sim::CountedLoop> decode(const std::vector<uint16_t>& halves) {
    const std::vector<uint8_t> b = bytes(halves);
    return sim::CountedLoop::decode(b.data(), kHead, uint32_t(b.size()));
}

// The start-up calibration: ldr r1,[r2]; cmp r1,#2; bhi out; cmp.w r3,#0x4000000; beq out;
// adds r3,#1; 12 NOPs; b head.
std::vector<uint16_t> calibration() {
    std::vector<uint16_t> c = {0x6811, 0x2902, 0xD858, 0xF1B3, 0x6F80, 0xD055, 0x3301};
    c.insert(c.end(), 12, kNop);
    c.push_back(0xE7EB);
    return c;
}
// The panel's delay: nop; subs r3,#1; uxth r3,r3; cmp r3,#0; bne head.
const std::vector<uint16_t> kDelay = {kNop, 0x3B01, 0xB29B, 0x2B00, 0xD1FA};

TEST(CountedLoop, RecognisesOnlyLoopsWithCountsAndInvariantTests) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        bool counted;
        uint32_t instructions;
    };
    const Case cases[] = {
        {"the calibration count", calibration(), true, 19},
        {"a 16-bit delay", kDelay, true, 5},
        {"a wait for a word of RAM", {0x6811, 0x2900, 0xD0FC}, true, 3},          // ldr; cmp r1,#0; beq head
        {"a store in the loop", {0x6011, 0x3301, 0x2B08, 0xD1FB}, false, 0},      // str r1,[r2]
        {"leaves when the count differs", {0x3301, 0x2B08, 0xD0FC}, false, 0},   // beq head
        {"counts by two to its bound", {0x3302, 0x2B08, 0xD1FC}, false, 0},
        {"a load through a counted pointer", {0x6811, 0x3204, 0x2900, 0xD0FB}, false, 0},
        {"tests flags from before the loop", {kNop, 0xD0FD}, false, 0},
    };
    for (const Case& c : cases) {
        const auto loop = decode(c.code);
        EXPECT_EQ(loop.has_value(), c.counted) << c.what;
        if (loop) {
            EXPECT_EQ(loop->instructions(), c.instructions) << c.what;
        }
    }
}

TEST(CountedLoop, ManyPassesAtOnceEqualSinglePassesAndStopBeforeTheExit) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        uint32_t r3;
        uint32_t zlrtc;
        uint64_t limit, passes;
        uint32_t r3_after;
    };
    const Case cases[] = {
        {"calibration within the limit", calibration(), 7, 1, 1000, 1000, 1007},
        {"calibration up to its count limit", calibration(), 0x4000000 - 5, 2, 1000, 5, 0x4000000},
        {"calibration when the second has come", calibration(), 7, 3, 1000, 0, 7},
        {"calibration across a carry out of bit 31", calibration(), 0xFFFFFFF0u, 1, 40, 40, 0x18},
        {"the delay to its end", kDelay, 1141, 0, 5000, 1140, 1},
        {"the delay with a count above 16 bits", kDelay, 0x10005, 0, 5000, 0, 0x10005},
    };
    for (const Case& c : cases) {
        const auto loop = decode(c.code);
        ASSERT_TRUE(loop) << c.what;
        Ram ram;
        ram.words[0x10000100] = c.zlrtc;
        sim::CountedLoop::State at_once{}, single{};
        at_once.r[2] = single.r[2] = 0x10000100;
        at_once.r[3] = single.r[3] = c.r3;
        EXPECT_EQ(loop->advance(at_once, c.limit, ram), c.passes) << c.what;
        EXPECT_EQ(at_once.r[3], c.r3_after) << c.what;
        for (uint64_t i = 0; i < c.passes; ++i) ASSERT_EQ(loop->advance(single, 1, ram), 1u) << c.what;
        for (int r = 0; r < 13; ++r) EXPECT_EQ(at_once.r[r], single.r[r]) << c.what << " r" << r;
        EXPECT_EQ(at_once.nzcv, single.nzcv) << c.what;
    }
    Ram peripheral;   // a load from a register that is not memory: no pass runs forward
    sim::CountedLoop::State s{};
    EXPECT_EQ(decode(calibration())->advance(s, 10, peripheral), 0u);
}

}  // namespace
