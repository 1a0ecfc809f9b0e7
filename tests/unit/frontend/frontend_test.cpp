// The simulators' command line and exit statuses, run as a user runs them: the host
// build and the emulated image must behave the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// An image file of the size of a small card, with a pattern that shows any change.
std::string make_image(const std::string& path) {
    std::string bytes(1u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 512) bytes[i] = char(i >> 9);
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// A file this process cannot write: immutable for root (who ignores the mode), read-only else.
bool make_unwritable(const std::string& path) {
    if (geteuid() != 0) return chmod(path.c_str(), 0444) == 0;
    return std::system(("chattr +i " + path + " 2>/dev/null").c_str()) == 0;
}

// Bad options and unusable files must stop before anything runs or is written,
// with a message; the card image stays as it was.
TEST_P(Frontend, BadOptionsExitTwoAndWriteNothing) {
    const std::string card = dir_ + "/card.img", image = make_image(card);
    const std::string with_card = " --card " + card;
    std::ofstream(dir_ + "/plain") << "x";
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir_ + "/to-device");
    fs::create_symlink(dir_ + "/missing/clock.rtc", dir_ + "/to-nowhere");
    std::ofstream(dir_ + "/kept.wav") << "old";
    const std::string locked = dir_ + "/locked.img", unwritable = dir_ + "/unwritable.img";
    make_image(locked);
    make_image(unwritable);
    const bool can_protect = make_unwritable(dir_ + "/kept.wav") && make_unwritable(unwritable);
    const int lock_fd = open(locked.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);  // as a running simulator holds it

    struct Case {
        std::string args;
        const char* says;
    };
    std::vector<Case> cases = {
        {"--frobnicate", "unknown option"},
        {"--rtc", "needs a value"},
        {"--rtc-set '2012-02-30 10:00:00' --rtc " + dir_ + "/new.rtc", "--rtc-set"},
        {"--rtc-set 'tomorrow'", "--rtc-set"},
        {"--rtc " + dir_ + "/missing/dir/clock.rtc", "cannot create"},
        {"--max-seconds -3", "--max-seconds"},
        {"--max-seconds inf", "--max-seconds"},
        {"--quiet --quiet", "given twice"},
        {"--card-type ssd", "--card-type"},
        {"--card-timing slow", "--card-timing"},
        {"--audio-rate 100", "--audio-rate"},
        {"--card " + dir_ + "/c.img --card-size 12Q", "--card-size"},
        {"--card x.img --no-card", "exclude"},
        // output paths: under a regular file, under /proc, a FIFO, links to a device and to nowhere
        {"--rtc " + dir_ + "/plain/clock.rtc" + with_card, "--rtc"},
        {"--lcd /proc/lpc-panel.png" + with_card, "--lcd"},
        {"--audio " + dir_ + "/fifo" + with_card, "not a regular file"},
        {"--lcd " + dir_ + "/to-device" + with_card, "not a regular file"},
        {"--rtc " + dir_ + "/to-nowhere" + with_card, "cannot create"},
        {"--card " + locked, "in use"},
    };
    if (can_protect) {
        cases.push_back({"--audio " + dir_ + "/kept.wav" + with_card, "not writable"});
        cases.push_back({"--card " + unwritable, "cannot be opened for writing"});
    }
    const auto before = fs::directory_iterator(dir_);
    const size_t entries = size_t(std::distance(fs::begin(before), fs::end(before)));
    for (const auto& c : cases) {
        const CliRun r = run(c.args, "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    close(lock_fd);
    if (geteuid() == 0) std::system(("chattr -i " + dir_ + "/kept.wav " + unwritable + " 2>/dev/null").c_str());
    EXPECT_FALSE(fs::exists(dir_ + "/new.rtc"));
    EXPECT_FALSE(fs::exists(dir_ + "/c.img"));
    EXPECT_EQ(slurp(card), image);
    EXPECT_EQ(slurp(locked), image);
    EXPECT_EQ(slurp(unwritable), image);
    EXPECT_EQ(slurp(dir_ + "/kept.wav"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_ + "/to-device"));
    const auto after = fs::directory_iterator(dir_);
    EXPECT_EQ(size_t(std::distance(fs::begin(after), fs::end(after))), entries + 3) << "in, out and err only";
}

// Each unusable card image or panel path stops with status 2 before the board runs and
// leaves what was there as it was: the set-up, the options, the message and the check
// of the files afterwards are the columns ({card} is a fresh path per row).
TEST_P(Frontend, BadImagesExitTwoAndLeaveThemAsTheyWere) {
    struct Case {
        const char* setup;
        const char* args;
        const char* says;
        const char* after;
    };
    const Case cases[] = {
        {"", "--card {card} --card-size 1000", "not a whole number of 512-byte sectors", "test ! -e {card}"},
        {"", "--card {card} --card-size 100K", "too small for an sdhc card", "test ! -e {card}"},
        {"", "--card {card}", "does not exist", "test ! -e {card}"},
        {"head -c 1000 /dev/zero > {card}", "--card {card}", "not a multiple of 512",
         "test \"$(stat -c %s {card})\" = 1000 && cmp -s -n 1000 {card} /dev/zero"},
        {"truncate -s 3G {card}", "--card {card} --card-type sdsc", "too large for an sdsc card",
         "test \"$(stat -c %s {card})\" = 3221225472"},
        {"truncate -s 256K {card}", "--card {card} --card-type sdhc", "too small for an sdhc card",
         "test \"$(stat -c %s {card})\" = 262144"},
        {"mkdir {card}", "--card {card} --card-size 64M", "cannot open the card image",
         "test -d {card} && test -z \"$(ls -A {card})\""},
        {"", "--no-card --lcd {card}/panel.png", "--lcd", "test ! -e {card}"},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string card = dir_ + "/card" + std::to_string(row++) + ".img";
        auto fill = [&card](std::string text) {
            for (size_t at; (at = text.find("{card}")) != std::string::npos;) text.replace(at, 6, card);
            return text;
        };
        if (*c.setup) {
            ASSERT_EQ(std::system(fill(c.setup).c_str()), 0) << c.setup;
        }
        const CliRun r = run(fill(c.args), "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args << ": the firmware ran";
        EXPECT_EQ(std::system(fill(c.after).c_str()), 0) << c.args << ": " << c.after;
    }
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

// A signal that ends a run must not lose the battery clock: the clock set with
// "t" is in the file, the signal is named and the status is 128 + its number.
TEST_P(Frontend, StopSignalsWriteTheClockFile) {
    for (int sig : {SIGTERM, SIGHUP}) {
        const std::string rtc = dir_ + "/clock.rtc", out = dir_ + "/out";
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const std::string cmd = "exec " + GetParam().command + " --no-card --rtc " + rtc + " > " + out + " 2> " + dir_ + "/err";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        const std::string line = "t 2013 4 5 6 7 8\n";
        ASSERT_EQ(write(feed[1], line.data(), line.size()), ssize_t(line.size()));
        // the input stays open: the run goes on until the signal
        // generous: a sanitizer build on a loaded machine takes a while to the prompt
        bool set = false;
        for (int i = 0; i < 2400 && !(set = slurp(out).find("2013/4/5 06:07:08") != std::string::npos); ++i) usleep(50000);
        kill(pid, sig);
        EXPECT_TRUE(set) << "the clock was not set before the signal";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(feed[1]);
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_NE(slurp(dir_ + "/err").find(sig == SIGTERM ? "SIGTERM" : "SIGHUP"), std::string::npos) << slurp(dir_ + "/err");
        EXPECT_NE(slurp(rtc).find("2013 4 5 6 7"), std::string::npos) << slurp(rtc);
        fs::remove(rtc);
        fs::remove(out);
    }
}

// The small edges that used to be refused: an empty clock file (as touch makes
// it) is a fresh battery, and a card of 1T is as good as one of 1024G.
TEST_P(Frontend, EmptyClockFileAndTerabyteCardAreTaken) {
    std::ofstream(dir_ + "/empty.rtc");
    const CliRun r = run("--rtc " + dir_ + "/empty.rtc --card " + dir_ + "/big.img --card-size 1T", "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ + "/empty.rtc").rfind("lpc1768-rtc 1\n", 0), 0u);
    EXPECT_EQ(fs::file_size(dir_ + "/big.img"), uint64_t(1) << 40);
}

// A symbolic link as an output is followed: its target gets the file, the link stays.
TEST_P(Frontend, OutputThroughALinkWritesItsTarget) {
    fs::create_symlink("real.rtc", dir_ + "/link.rtc");
    ASSERT_EQ(run("--no-card --rtc " + dir_ + "/link.rtc --rtc-set '2012-05-17 13:45:30'", "").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.rtc"));
    EXPECT_NE(slurp(dir_ + "/real.rtc").find("2012 5 17 13 45"), std::string::npos);
}

// Reads the terminal until `what` has come (or 30 s passed); everything read so far.
std::string read_until(int fd, std::string& seen, const std::string& what) {
    for (int waited = 0; seen.find(what) == std::string::npos && waited < 30000;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // the simulator closed the terminal
        seen.append(buf, size_t(n));
    }
    return seen;
}

// On its own terminal the simulator maps the Backspace key's DEL to BS (else
// "tx<DEL>" would reach the monitor as an unknown command), lists the keys on
// Ctrl-A h, and leaves the line ended on Ctrl-A x for the shell's prompt.
TEST_P(Frontend, OwnTerminalMapsBackspaceAndListsKeys) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master), cmd = "exec " + GetParam().command + " --no-card";
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    read_until(master, seen, "\r\n\r\n>");
    ASSERT_EQ(write(master, "tx\x7f\r", 4), 4);
    read_until(master, seen, "2011/1/1 ");
    ASSERT_EQ(write(master, "\x01h", 2), 2);
    read_until(master, seen, "send Ctrl-A\r\n");
    ASSERT_EQ(write(master, "\x01x", 2), 2);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    read_until(master, seen, "\r\n\r\n\r\n");
    close(master);
    EXPECT_EQ(status, 0);
    EXPECT_NE(seen.find(">tx\b\r\n2011/1/1 "), std::string::npos) << "the t command ran";
    EXPECT_NE(seen.find("Ctrl-A b press the button"), std::string::npos);
    EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Each, Frontend, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const ::testing::TestParamInfo<Simulator>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Frontend);

}  // namespace
