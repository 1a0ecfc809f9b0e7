// Accesses the memory commands can make at the edges of the memory map: straddling the end
// of a memory, unaligned, at reserved offsets of a peripheral. The host build and the
// emulated image must do the same as the chip: the same console text, the same messages
// and exit status, and a bus fault naming the first address where nothing answers.
#include <gtest/gtest.h>

#include <regex>

#include "support/cli_run.h"

namespace {

struct Access {
    const char* name;    // of its ctest entry
    const char* typed;   // lines typed at the prompt
    const char* shown;   // the end of the console text
    int status;          // 3: a bus fault
    const char* fault;   // what the fault message names
};

const Access kAccesses[] = {
    // A word or half-word running past the end of local RAM, the AHB RAM or the flash
    // is split by the bus into aligned pieces; the piece beyond the end faults.
    {"word_past_local_ram", "mdw 0x10007FFE 1\n", ">mdw 0x10007FFE 1\r\n", 3, "read of unmapped address 0x10008000"},
    {"half_word_past_local_ram", "mdh 0x10007FFF 1\n", ">mdh 0x10007FFF 1\r\n", 3, "read of unmapped address 0x10008000"},
    {"word_write_past_local_ram", "mew 0x10007FFE 5\n", ">mew 0x10007FFE 5\r\n", 3, "write of unmapped address 0x10008000"},
    {"fill_past_local_ram", "mf 0x10007FFF 0 2\n", ">mf 0x10007FFF 0 2\r\n", 3, "write of unmapped address 0x10008000"},
    {"word_past_ahb_ram", "mdw 0x20083FFE 1\n", ">mdw 0x20083FFE 1\r\n", 3, "read of unmapped address 0x20084000"},
    {"word_past_flash", "mdw 0x0007FFFE 1\n", ">mdw 0x0007FFFE 1\r\n", 3, "read of unmapped address 0x00080000"},
    // The two AHB RAM banks are contiguous: an access across their seam is plain memory,
    // and unaligned accesses inside a memory read and write the bytes they cover.
    {"across_the_ahb_ram_seam", "mew 0x2007FFFC 0x44332211 0x88776655\nmdw 0x2007FFFE 1\nmdh 0x2007FFFD 2\nmeh 0x2007FFFB 0xAABB\nmdb 0x2007FFF8 8\n",
     ">mdw 0x2007FFFE 1\r\n2007FFFE: 66554433\r\n>mdh 0x2007FFFD 2\r\n2007FFFD: 3322 5544\r\n"
     ">meh 0x2007FFFB 0xAABB\r\n>mdb 0x2007FFF8 8\r\n2007FFF8: 00 00 00 BB AA 22 33 44 .....\"3D\r\n>",
     0, nullptr},
    // Unaligned accesses to peripherals are made of aligned ones: PCONP after reset, and
    // SysTick's control word (COUNTFLAG set) with the low byte of its reload value.
    {"unaligned_half_word_of_pconp", "mdh 0x400FC0C5 1\n", ">mdh 0x400FC0C5 1\r\n400FC0C5: 2887\r\n>", 0, nullptr},
    {"unaligned_word_of_systick", "mdw 0xE000E011 1\n", ">mdw 0xE000E011 1\r\nE000E011: 9F000100\r\n>", 0, nullptr},
    {"unaligned_write_to_uart0", "meh 0x4000C0F5 0x5566\n", ">meh 0x4000C0F5 0x5566\r\n>", 0, nullptr},
    // A reserved offset inside UART0's block answers 0 (with a warning), no fault.
    {"reserved_offset_of_uart0", "mdw 0x4000C0F0 1\n", ">mdw 0x4000C0F0 1\r\n4000C0F0: 00000000\r\n>", 0, nullptr},
};

std::string tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Messages without the program's name and the emulator's note of the code block.
std::string messages(const std::string& err) {
    static const std::regex program("lpc1768-(sim|emu): "), block(" \\(in the code block at [^\n]*");
    return std::regex_replace(std::regex_replace(err, program, ""), block, "");
}

// One access on every simulator that was built: a ctest entry each.
class Boundaries : public ::testing::TestWithParam<size_t> {};

TEST_P(Boundaries, BothSimulatorsDoWhatTheChipDoes) {
    const Access& a = kAccesses[GetParam()];
    const auto sims = built_simulators(LPC_BINARY_DIR);
    ASSERT_FALSE(sims.empty());
    TempDir dir("lpc-bounds");
    std::ofstream(dir.path() + "/in") << a.typed;
    std::string first_out, first_err;
    for (const Simulator& s : sims) {
        const CliRun r = run_cli(s.command, "--no-card", dir.path() + "/in", dir.path());
        const std::string shown = a.shown;
        EXPECT_EQ(r.status, a.status) << s.name << ": " << a.typed << r.err;
        EXPECT_EQ(tail(r.out, shown.size()), shown) << s.name << ": " << a.typed;
        if (a.fault) {
            EXPECT_NE(r.err.find(a.fault), std::string::npos) << s.name << ": " << r.err;
        }
        if (first_out.empty()) {
            first_out = r.out;
            first_err = messages(r.err);
        } else {
            EXPECT_EQ(r.out, first_out) << s.name << " differs from " << sims[0].name << ": " << a.typed;
            EXPECT_EQ(messages(r.err), first_err) << s.name << " differs from " << sims[0].name << ": " << a.typed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Each, Boundaries, ::testing::Range<size_t>(0, std::size(kAccesses)),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(kAccesses[i.param].name); });

}  // namespace
