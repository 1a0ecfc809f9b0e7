// lpc1768-card's outputs and locks, run as a user runs it: get writes standard
// output for "-", follows a link to its target, never replaces a FIFO, and an
// image that a simulator holds is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli_run.h"

namespace fs = std::filesystem;

namespace {

class CardToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_ + "/none");
        std::ofstream(dir_ + "/note.txt") << "a note\n";
        ASSERT_EQ(card("new " + img_ + " --size 4M").status, 0);
        ASSERT_EQ(card("put " + img_ + " " + dir_ + "/note.txt NOTE.TXT").status, 0);
    }
    CliRun card(const std::string& args) {
        return run_cli(std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card", args, dir_ + "/none", dir_);
    }
    TempDir tmp_{"lpc-card"};
    const std::string dir_ = tmp_.path(), img_ = dir_ + "/card.img";
};

TEST_F(CardToolFiles, GetWritesStandardOutputAndLinkTargets) {
    EXPECT_EQ(card("get " + img_ + " NOTE.TXT -").out, "a note\n");
    fs::create_symlink("real.txt", dir_ + "/link.txt");
    ASSERT_EQ(card("get " + img_ + " NOTE.TXT " + dir_ + "/link.txt").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.txt"));
    EXPECT_EQ(slurp(dir_ + "/real.txt"), "a note\n");
}

// Each refusal is status 2 and leaves the destination and the image as they were.
TEST_F(CardToolFiles, UnusableDestinationsAndImagesInUseAreRefused) {
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir_ + "/to-device");
    const std::string image = slurp(img_);
    const int held = open(img_.c_str(), O_RDONLY);
    const struct {
        std::string args;
        bool hold;  // the image held as a running simulator holds it
        const char* says;
    } cases[] = {
        {"get " + img_ + " NOTE.TXT " + dir_ + "/fifo", false, "not a regular file"},
        {"get " + img_ + " NOTE.TXT " + dir_ + "/to-device", false, "not a regular file"},
        {"get " + img_ + " NOTE.TXT " + dir_ + "/none/copy.txt", false, "Not a directory"},
        // the output is caught in a file: replacing that file would lose the text
        {"get " + img_ + " NOTE.TXT /dev/stdout", false, "- writes to standard output"},
        {"put " + img_ + " " + dir_ + "/note.txt OTHER.TXT", true, "in use"},
        {"ls " + img_, true, "in use"},
        {"new " + img_ + " --size 4M --force", true, "in use"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(flock(held, (c.hold ? LOCK_EX : LOCK_UN) | LOCK_NB), 0);
        const CliRun r = card(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    close(held);
    EXPECT_EQ(slurp(img_), image);
    EXPECT_EQ(fs::status(dir_ + "/fifo").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/to-device"));
}

}  // namespace
