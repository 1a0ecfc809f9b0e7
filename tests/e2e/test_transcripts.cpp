// Runs every transcript under tests/e2e/transcripts against each simulator
// that was built: the host build (lpc1768-sim) and the emulated ARM image
// (lpc1768-emu with firmware.elf), with the same expected text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/cli_run.h"
#include "transcript.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> transcripts() {
    std::vector<std::string> v;
    const fs::path dir = fs::path(LPC_SOURCE_DIR) / "tests/e2e/transcripts";
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().extension() == ".t") v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

int shell(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

struct Case {
    Simulator runner;
    std::string path;
};

class TranscriptTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranscriptTest, ConsoleMatches) {
    const Case& c = GetParam();
    Transcript t;
    std::string err;
    ASSERT_TRUE(parse_transcript(c.path, t, err)) << err;

    std::string tmpl = test_tmp_root() + "/lpc-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string tmp = tmpl, card = tmp + "/card.img";
    for (auto& cmd : t.before) ASSERT_EQ(shell(substitute(cmd, tmp, card)), 0) << "setup failed: " << cmd;

    std::ofstream(tmp + "/input.txt", std::ios::binary) << t.input;
    std::string opts;
    for (auto& o : t.sim_options) opts += " " + substitute(o, tmp, card);
    const CliRun run = run_cli(c.runner.command, opts + " --quiet", tmp + "/input.txt", tmp);
    const std::string console = normalise_console(run.out, t.from_start);
    EXPECT_EQ(run.status, t.exit_status) << run.err;
    EXPECT_EQ(console, t.expected) << "transcript " << c.path << " (work files in " << tmp << ")";
    for (auto& a : t.after) EXPECT_EQ(shell(substitute(a, tmp, card)), 0) << "check failed: " << a;
    if (!HasFailure()) fs::remove_all(tmp);
}

std::vector<Case> all_cases() {
    std::vector<Case> v;
    for (auto& r : built_simulators(LPC_BINARY_DIR))
        for (auto& p : transcripts()) v.push_back({r, p});
    return v;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.runner.name + "_" + fs::path(info.param.path).stem().string();
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(All, TranscriptTest, ::testing::ValuesIn(all_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TranscriptTest);

}  // namespace
