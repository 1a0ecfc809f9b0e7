// --card-fault and --card-log, run as a user runs them on lpc1768-sim and lpc1768-emu:
// each fault kind under one file command, what the monitor prints, the log's line for
// the fault and the card image afterwards; the same run twice; bad faults.
//
// Where a fault lands (the sector, the written block, the command, the time) is read
// from the log of the same run without faults, so the cases follow the firmware's own
// command sequence on either simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "card_faults.h"
#include "support/cli_run.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSector = 512;
// Under the sanitizers the simulator runs some twenty times slower: every third case then.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kCaseStride = 3;
#else
constexpr size_t kCaseStride = 1;
#endif
constexpr char kOld = 'D', kNew = 0x55;
const std::string kRead = "fi 0\nfo 1 DATA.BIN\nfr 2048\n";
const std::string kWrite = "fi 0\nfo 2 DATA.BIN\nfw 2048 0x55\n";  // overwrites four sectors in place

std::string field(const std::string& line, const std::string& key) {
    const size_t p = line.find(" " + key);
    if (p == std::string::npos) return "";
    const size_t from = p + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

// The log line of the last block transfer: where a fault can land.
struct Probe {
    std::string line, time, cmd;
    uint64_t lba = 0, first_write = 0;
};

Probe probe_of(const std::string& log) {
    Probe p;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.find(" CMD18 ") != std::string::npos || l.find(" CMD25 ") != std::string::npos) p.line = l;
    if (p.line.empty()) return p;
    p.time = p.line.substr(0, p.line.find(' '));
    p.cmd = p.line.substr(p.line.find('#') + 1, p.line.find(' ', p.line.find('#')) - p.line.find('#') - 1);
    p.lba = std::stoull(field(p.line, "lba="));
    const std::string w = field(p.line, "writes=");
    if (!w.empty()) p.first_write = std::stoull(w);
    return p;
}

std::string plus_us(const std::string& seconds, unsigned us) {
    const size_t dot = seconds.find('.');
    const uint64_t ns = std::stoull(seconds.substr(0, dot)) * 1000000000ull + std::stoull(seconds.substr(dot + 1)) + us * 1000ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu.%09llus", (unsigned long long)(ns / 1000000000ull),
                  (unsigned long long)(ns % 1000000000ull));
    return buf;
}

struct Outcome {
    CliRun cli;
    std::string log, image;
};

class CardFaultOption : public ::testing::TestWithParam<Simulator> {
protected:
    void SetUp() override {
        const std::string tool = std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card";
        std::ofstream(dir_ + "/data.bin", std::ios::binary) << std::string(2048, kOld);
        const std::string make = tool + " new " + base_ + " --size 8M > /dev/null && " + tool + " put " + base_ + " " +
                                 dir_ + "/data.bin DATA.BIN > /dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
        base_image_ = slurp(base_);
    }

    Outcome run(const std::string& input, const std::vector<std::string>& faults, const std::string& name = "run",
                bool logged = true) {
        const std::string img = dir_ + "/" + name + ".img", log = dir_ + "/" + name + ".log";
        fs::copy_file(base_, img, fs::copy_options::overwrite_existing);
        std::string args = "--card " + img + (logged ? " --card-log " + log : "");
        for (const std::string& f : faults) args += " --card-fault '" + f + "'";
        std::ofstream(dir_ + "/in") << input;
        Outcome r{run_cli(GetParam().command, args, dir_ + "/in", dir_), slurp(log), slurp(img)};
        return r;
    }

    // The base image with the first `stored` sectors from lba overwritten, and the next
    // one torn (new first half) when asked.
    std::string expected_image(uint64_t lba, uint64_t stored, bool torn) const {
        std::string img = base_image_;
        for (uint64_t i = 0; i < stored; ++i) img.replace((lba + i) * kSector, kSector, kSector, kNew);
        if (torn) img.replace((lba + stored) * kSector, kSector / 2, kSector / 2, kNew);
        return img;
    }

    TempDir tmp_{"lpc-cf"};
    const std::string dir_ = tmp_.path(), base_ = dir_ + "/base.img";
    std::string base_image_;
};

struct Case {
    const char* name;
    bool write;  // kWrite, else kRead
    std::function<std::vector<std::string>(const Probe&)> faults;
    const char* then;     // typed after the command
    const char* printed;  // in the console output
    const char* line_has; // in the log's line of the transfer, besides fault=FAULT
    int stored;           // sectors of new data in the image afterwards (-1: as the log says)
    bool torn = false;
};

std::string n(uint64_t v) { return std::to_string(v); }

// A fault the firmware does not report, or one that lands on the wrong block, shows as
// a wrong result line, log line or image.
TEST_P(CardFaultOption, EachKindUnderOneCommand) {
    const Outcome clean_read = run(kRead, {}), clean_write = run(kWrite, {});
    const Probe rd = probe_of(clean_read.log), wr = probe_of(clean_write.log);
    ASSERT_NE(rd.line.find("r1=0x00"), std::string::npos) << clean_read.log;
    ASSERT_NE(wr.line.find("written=4"), std::string::npos) << clean_write.log;
    ASSERT_EQ(clean_write.image, expected_image(wr.lba, 4, false)) << "fw must write DATA.BIN in place, nothing else";

    const std::string failed_write = "rc=1 FR_DISK_ERR\r\n0 bytes written";
    const Case cases[] = {
        {"read-error", false, [](const Probe& p) { return std::vector<std::string>{"read-error@" + n(p.lba + 1)}; }, "",
         "rc=1 FR_DISK_ERR\r\n0 bytes read", "r1=0x00", 0},
        {"write-reject", true,
         [](const Probe& p) { return std::vector<std::string>{"write-reject@" + n(p.lba + 2) + "-" + n(p.lba + 3)}; },
         "", failed_write.c_str(), "written=2", 2},
        {"busy", true,
         [](const Probe& p) { return std::vector<std::string>{"busy=700ms@write:" + n(p.first_write + 1)}; }, "",
         failed_write.c_str(), "written=2", 2},
        {"silent", true, [](const Probe& p) { return std::vector<std::string>{"silent@cmd:" + p.cmd}; }, "",
         failed_write.c_str(), "r1=none", 0},
        {"silent-onwards", true, [](const Probe& p) { return std::vector<std::string>{"silent@cmd:" + p.cmd + "+"}; },
         "di 0\n", "0 bytes written with 0 kB/sec.\r\n>di 0\r\nrc=1\r\n", "r1=none", 0},
        {"power-cut", true,
         [](const Probe& p) { return std::vector<std::string>{"power-cut@write:" + n(p.first_write + 1)}; }, "di 0\n",
         "0 bytes written with 0 kB/sec.\r\n>di 0\r\nrc=1\r\n", "written=2", 2},
        {"torn-write", true,
         [](const Probe& p) { return std::vector<std::string>{"torn-write@write:" + n(p.first_write + 1)}; }, "",
         failed_write.c_str(), "written=2", 1, true},
        {"remove", true, [](const Probe& p) { return std::vector<std::string>{"remove@" + plus_us(p.time, 300)}; },
         "", "0 bytes written", "r1=0x00", -1},
        {"reinsert", true,
         [](const Probe& p) {
             return std::vector<std::string>{"power-cut@write:" + n(p.first_write + 1), "remove@+0s", "insert@+5ms"};
         },
         "di 0\n", "0 bytes written with 0 kB/sec.\r\n>di 0\r\nrc=0\r\n", "written=2", 2},
    };
    for (size_t i = 0; i < std::size(cases); i += kCaseStride) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Probe& p = c.write ? wr : rd;
        const std::vector<std::string> faults = c.faults(p);
        const Outcome r = run(std::string(c.write ? kWrite : kRead) + c.then, faults, c.name);
        EXPECT_EQ(r.cli.status, 0) << r.cli.err;
        EXPECT_NE(r.cli.out.find(c.printed), std::string::npos) << r.cli.out.substr(r.cli.out.rfind(">fi 0"));
        const Probe f = probe_of(r.log);
        EXPECT_EQ(f.time, p.time) << "the run up to the transfer is the same as without the fault";
        EXPECT_NE(f.line.find(c.line_has), std::string::npos) << f.line;
        for (const std::string& text : faults)
            EXPECT_NE(r.log.find("fault=" + text), std::string::npos) << text << " is not in the log:\n" << r.log;
        const uint64_t stored = c.stored >= 0 ? uint64_t(c.stored) : std::stoull(field(f.line, "written="));
        if (c.stored < 0) {
            EXPECT_LT(stored, 4u) << f.line;
        }
        EXPECT_TRUE(r.image == expected_image(p.lba, stored, c.torn)) << "the image holds more or less than "
                                                                       << stored << " new sectors";
    }
}

// After a power cut the card needs identification again, and the whole run repeats
// byte for byte: console, log and image.
TEST_P(CardFaultOption, SameRunTwiceIsTheSameRun) {
    const Probe wr = probe_of(run(kWrite, {}).log);
    const std::vector<std::string> faults = {"power-cut@write:" + n(wr.first_write + 2), "remove@+0s", "insert@+50ms"};
    const std::string input = kWrite + "di 0\nfi 0\nfl\n";
    const Outcome a = run(input, faults, "a"), b = run(input, faults, "b");
    EXPECT_EQ(a.cli.out, b.cli.out);
    EXPECT_EQ(a.log, b.log);
    EXPECT_TRUE(a.image == b.image);
    const size_t inserted = a.log.find(" -- card inserted fault=insert@+50ms\n");
    ASSERT_NE(inserted, std::string::npos) << a.log;
    EXPECT_NE(a.log.find(" CMD0 arg=0x00000000 r1=0x01", inserted), std::string::npos) << "identification again";
    EXPECT_NE(a.cli.out.find(">fl\r\n----A "), std::string::npos) << a.cli.out.substr(a.cli.out.rfind(">di"));
}

// Watching the card must not change what it does: the console and the image of a
// logged run are those of a plain one.
TEST_P(CardFaultOption, LogChangesNothing) {
    const Outcome plain = run(kWrite, {}, "plain", false), logged = run(kWrite, {}, "logged");
    EXPECT_EQ(plain.cli.out, logged.cli.out);
    EXPECT_TRUE(plain.image == logged.image);
    EXPECT_NE(logged.log.find(" CMD25 "), std::string::npos) << logged.log;
}

// A bad text stops the start with a message naming the part that is wrong; no image is
// created and no log written.
TEST_P(CardFaultOption, BadFaultsExitTwoAndTouchNothing) {
    const std::string img = dir_ + "/new.img", log = dir_ + "/new.log";
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--card-fault frob@1", "unknown fault kind 'frob'"},
        {"--card-fault read-error@12-x", "sector range '12-x'"},
        {"--card-fault write-reject@9-3", "sector range '9-3'"},
        {"--card-fault power-cut@write:0", "count 'write:0'"},
        {"--card-fault silent@cmd:two", "count 'cmd:two'"},
        {"--card-fault busy=600@write:3", "duration '600'"},
        {"--card-fault remove@soon", "time 'soon'"},
        {"--card-fault remove@5s --max-seconds 2", "beyond --max-seconds"},
        {"--card-fault power-cut", "KIND@WHERE"},
        {"--card-log " + dir_ + "/no/such/dir/card.log", "--card-log"},
        {"--card-log " + dir_, "--card-log"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir_ + "/in") << "di 0\n";
        const CliRun r =
            run_cli(GetParam().command, "--card " + img + " --card-size 8M --card-log " + log + " " + c.args,
                    dir_ + "/in", dir_);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_FALSE(fs::exists(img)) << c.args;
        EXPECT_FALSE(fs::exists(log)) << c.args;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, CardFaultOption, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const ::testing::TestParamInfo<Simulator>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CardFaultOption);

// The grammar itself: what each text arms.
TEST(CardFaultGrammar, ReadsEachForm) {
    using K = sim::CardFault;
    const struct {
        const char* text;
        K::Kind kind;
        uint64_t first, last, nth;
        bool onwards, relative;
        sim::Time time;
    } cases[] = {
        {"read-error@2048", K::read_error, 2048, 2048, 0, false, false, 0},
        {"write-reject@0x10-0x1F", K::write_reject, 16, 31, 0, false, false, 0},
        {"busy=1.25ms@write:7", K::busy, 0, 0, 7, false, false, 1250 * sim::kUs},
        {"silent@cmd:12", K::silent, 0, 0, 12, false, false, 0},
        {"silent@cmd:12+", K::silent, 0, 0, 12, true, false, 0},
        {"power-cut@write:1", K::power_cut, 0, 0, 1, false, false, 0},
        {"torn-write@write:3", K::torn_write, 0, 0, 3, false, false, 0},
        {"remove@3.000000001s", K::remove, 0, 0, 0, false, false, 3 * sim::kSec + sim::kNs},
        {"insert@+250us", K::insert, 0, 0, 0, false, true, 250 * sim::kUs},
    };
    for (const auto& c : cases) {
        sim::CardFault f;
        std::string error;
        ASSERT_TRUE(sim::parse_card_fault(c.text, f, error)) << c.text << ": " << error;
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.first, c.first) << c.text;
        EXPECT_EQ(f.last, c.last) << c.text;
        EXPECT_EQ(f.nth, c.nth) << c.text;
        EXPECT_EQ(f.onwards, c.onwards) << c.text;
        EXPECT_EQ(f.relative, c.relative) << c.text;
        EXPECT_EQ(f.time, c.time) << c.text;
        EXPECT_EQ(f.text, c.text);
    }
    for (const char* bad : {"read-error@", "read-error@-5", "read-error@5-", "busy=0ms@write:1", "busy=ms@write:1",
                            "silent@cmd:+", "silent@write:3", "power-cut@cmd:3", "remove@1.5", "remove@+-1s",
                            "silent=1@cmd:1", "read-error@0x", "busy=99999999s@write:1"}) {
        sim::CardFault f;
        std::string error;
        EXPECT_FALSE(sim::parse_card_fault(bad, f, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

}  // namespace
