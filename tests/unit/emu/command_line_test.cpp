// lpc1768-emu's own arguments: the image comes first, the rest is lpc1768-sim's command
// line plus --stats; anything unusable stops it with status 2 before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli_run.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmu = std::string(LPC_BINARY_DIR) + "/sim/emu/lpc1768-emu";

class EmuCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kEmu)) GTEST_SKIP() << "lpc1768-emu not built";
    }
    CliRun run(const std::string& args, const std::string& input = "") {
        std::ofstream(dir_ + "/in") << input;
        return run_cli(kEmu, args, dir_ + "/in", dir_);
    }
    TempDir tmp_{"lpc-emu-cl"};
    const std::string dir_ = tmp_.path();
};

TEST_F(EmuCommandLine, UnusableImageOrOptionStopsWithStatusTwo) {
    std::ofstream(dir_ + "/not.elf") << "just text\n";
    {
        std::ifstream whole(FIRMWARE_ELF, std::ios::binary);
        std::string head(200, '\0');
        whole.read(&head[0], 200);
        std::ofstream(dir_ + "/short.elf", std::ios::binary) << head.substr(0, size_t(whole.gcount()));
    }
    const std::string image = FIRMWARE_ELF;
    const bool have_image = fs::exists(image);
    const struct {
        std::string args;
        const char* says;
        bool needs_image;
    } cases[] = {
        {"", "the first argument is the firmware image", false},
        {"--no-card", "the first argument is the firmware image", false},
        {dir_ + "/missing.elf --no-card", "cannot open the firmware image", false},
        {dir_ + "/not.elf --no-card", "not a 32-bit little-endian ARM executable", false},
        {"/bin/sh --no-card", "not a 32-bit little-endian ARM executable", false},
        {dir_ + "/short.elf --no-card", "truncated", true},
        {image + " --stats " + dir_ + "/none/stats.txt", "--stats: cannot create", true},
        {image + " --stats", "--stats needs a value", true},
        {image + " --frobnicate", "unknown option", true},
        {image + " --rtc " + dir_ + "/clock.rtc --rtc-set never", "--rtc-set", true},
    };
    for (const auto& c : cases) {
        if (c.needs_image && !have_image) continue;
        const CliRun r = run(c.args, "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/clock.rtc")) << "a refused start creates no file";
}

TEST_F(EmuCommandLine, HelpNamesTheImageAndTheStatisticsOption) {
    const CliRun r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: lpc1768-emu FIRMWARE.elf [options]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--stats FILE"), std::string::npos);
    EXPECT_NE(r.out.find("--card IMG"), std::string::npos) << "the simulator's options follow";
}

// The statistics are written when the console input has ended, with the figures the
// benchmark reads.
TEST_F(EmuCommandLine, StatisticsFileAtExit) {
    if (!fs::exists(FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image";
    const CliRun r = run(std::string(FIRMWARE_ELF) + " --no-card --quiet --stats " + dir_ + "/stats.txt", "\n?\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stats = slurp(dir_ + "/stats.txt");
    for (const char* key : {"instructions ", "virtual_seconds ", "wall_seconds ", "stack_high_water ",
                            "handler 15 SysTick_Handler calls ", "handler 21 UART0_IRQHandler calls "})
        EXPECT_NE(stats.find(key), std::string::npos) << key << " in\n" << stats;
}

}  // namespace
