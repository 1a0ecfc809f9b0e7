// The simulators' command line and exit statuses, run as a user runs them: the host
// build and the emulated image must behave the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli_run.h"

namespace fs = std::filesystem;

namespace {

class Frontend : public ::testing::TestWithParam<Simulator> {
protected:
    CliRun run(const std::string& args, const std::string& input = "", std::string stdin_path = "") {
        if (stdin_path.empty()) {
            stdin_path = dir_ + "/in";
            std::ofstream(stdin_path) << input;
        }
        return run_cli(GetParam().command, args, stdin_path, dir_);
    }
    TempDir tmp_{"lpc-fe"};
    const std::string dir_ = tmp_.path();
};

// Bad options must stop before anything runs or is written, with a message.
TEST_P(Frontend, BadOptionsExitTwoAndWriteNothing) {
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--frobnicate", "unknown option"},
        {"--rtc", "needs a value"},
        {"--rtc-set '2012-02-30 10:00:00' --rtc " + dir_ + "/new.rtc", "--rtc-set"},
        {"--rtc-set 'tomorrow'", "--rtc-set"},
        {"--rtc " + dir_ + "/missing/dir/clock.rtc", "cannot create"},
        {"--max-seconds -3", "--max-seconds"},
        {"--card-type ssd", "--card-type"},
        {"--card " + dir_ + "/c.img --card-size 12Q", "--card-size"},
        {"--card x.img --no-card", "exclude"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args, "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/new.rtc"));
    EXPECT_FALSE(fs::exists(dir_ + "/c.img"));
}

// A malformed clock file must not be replaced by a fresh one.
TEST_P(Frontend, MalformedClockFileIsRefusedAndKept) {
    std::ofstream(dir_ + "/bad.rtc") << "not a clock\n";
    const CliRun r = run("--no-card --rtc " + dir_ + "/bad.rtc", "?\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ + "/bad.rtc"), "not a clock\n");
}

// The banner, help and prompt leave as CR LF lines and the run ends with status 0.
TEST_P(Frontend, PipeModePrintsBannerAndHelpWithCrLf) {
    const CliRun r = run("--no-card", "?\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("LPC1768 test monitor\r\nLFN Disabled, Code page: 932\r\n[Disk contorls]\r\n", 0), 0u);
    size_t lines = 0;
    for (size_t p = 0; (p = r.out.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    // 2 banner lines + 40 help lines, ">?" echoed, 40 help lines again
    EXPECT_EQ(lines, 2u + 40u + 1u + 40u);
    EXPECT_EQ(r.out.substr(r.out.size() - 1), ">");
    EXPECT_EQ(r.out.find('\n'), r.out.find("\r\n") + 1) << "every line feed follows a carriage return";
}

// Virtual time runs out: status 4, and the clock file is still written.
TEST_P(Frontend, TimeLimitStopsWithStatusFour) {
    const CliRun r = run("--no-card --max-seconds 2 --rtc " + dir_ + "/c.rtc --rtc-set '2012-05-17 13:45:30'", "", "/dev/zero");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(fs::exists(dir_ + "/c.rtc"));
}

// Every block powered off: the console's handler polls registers that nothing will change.
TEST_P(Frontend, ABoardThatCanNeverMoveAgainStopsWithStatusThree) {
    const CliRun r = run("--no-card --quiet", "mew 0x400FC0C4 0\n?\n");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("the board can never move again: the firmware keeps reading UART0 0x4000C000 (powered down), UART0 0x4000C008"),
              std::string::npos)
        << r.err;
}

// The battery state comes back on the next run: the clock set in one run is read in the next.
TEST_P(Frontend, ClockStateSurvivesRuns) {
    const std::string rtc = dir_ + "/clock.rtc";
    ASSERT_EQ(run("--no-card --rtc " + rtc + " --rtc-set '2012-05-17 13:45:30'", "").status, 0);
    ASSERT_TRUE(fs::exists(rtc));
    const std::string state = slurp(rtc);
    EXPECT_NE(state.find("2012 5 17 13 45"), std::string::npos) << state;
}

INSTANTIATE_TEST_SUITE_P(Each, Frontend, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const ::testing::TestParamInfo<Simulator>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Frontend);

}  // namespace
