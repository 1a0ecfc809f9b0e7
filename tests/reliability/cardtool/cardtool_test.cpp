// lpc1768-card put on an image the host cannot finish writing, and check on volumes with
// each kind of damage it names.
#include <gtest/gtest.h>

#include <functional>

#include "fat_check.h"
#include "support/cli_run.h"

namespace {

const std::string kTool = std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card";

uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::vector<uint8_t> read_image(const std::string& path) {
    const std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

class CardTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        img_ = dir_.path() + "/card.img";
        write_file(dir_.path() + "/none", "");
    }
    CliRun tool(const std::string& args) { return run_cli(kTool, args, dir_.path() + "/none", dir_.path()); }
    std::string host(const std::string& name, size_t bytes) {
        std::string data(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) data[i] = char(i * 131 + i / 509);
        write_file(dir_.path() + "/" + name, data);
        return dir_.path() + "/" + name;
    }
    TempDir dir_{"lpc-cardtool"};
    std::string img_;
};

// A host disk that refuses writes beyond 1 MiB (a full disk, a file size limit): the copy
// fails part-way, and the image must come back byte for byte as it was, not with a
// partial file or a chain that nothing owns.
TEST_F(CardTool, FailedPutLeavesTheImageAsItWas) {
    ASSERT_EQ(tool("new " + img_ + " --size 8M --whole").status, 0);
    ASSERT_EQ(tool("put " + img_ + " " + host("small.bin", 3000) + " SMALL.BIN").status, 0);
    const std::string before = slurp(img_);
    const std::string big = host("big.bin", 3000000);
    const std::string cmd = "bash -c \"trap '' XFSZ; ulimit -f 1024; " + kTool + " put " + img_ + " " + big +
                            " SMALL.BIN\" > " + dir_.path() + "/out 2> " + dir_.path() + "/err";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << slurp(dir_.path() + "/err");
    EXPECT_TRUE(slurp(img_) == before) << "the image changed";
}

// Each damage written into a clean volume, and the words check must find for it.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const FatReport&, size_t fat, size_t cluster_bytes, size_t data)> apply;
    const char* reported;
};

TEST_F(CardTool, CheckNamesEachDamage) {
    ASSERT_EQ(tool("new " + img_ + " --size 16M --whole --fat 16").status, 0);
    ASSERT_EQ(tool("put " + img_ + " " + host("a.bin", 5000) + " A.BIN").status, 0);
    ASSERT_EQ(tool("put " + img_ + " " + host("b.bin", 5000) + " B.BIN").status, 0);
    ASSERT_EQ(tool("mkdir " + img_ + " DIR").status, 0);
    const CliRun clean = tool("check " + img_);
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("2 file(s), 1 folder(s): clean"), std::string::npos) << clean.out;
    const std::vector<uint8_t> good = read_image(img_);
    const FatReport r = check_fat(good);
    const uint32_t a = r.first_cluster.at("/A.BIN"), b = r.first_cluster.at("/B.BIN"), d = r.first_cluster.at("/DIR");

    const Damage cases[] = {
        {"cross-link", [&](auto& img, auto&, size_t fat, size_t, size_t) { put16(img, fat + 2 * a, b); },
         "also belongs to"},
        {"loop", [&](auto& img, auto&, size_t fat, size_t, size_t) { put16(img, fat + 2 * (a + 2), a); },
         "loops back"},
        {"lost chain", [&](auto& img, auto&, size_t fat, size_t, size_t) { put16(img, fat + 2 * 200, 0xFFFF); },
         "lost chains"},
        {"size beyond the chain", [&](auto& img, auto&, size_t fat, size_t, size_t) { put16(img, fat + 2 * a, 0xFFFF); },
         "bytes in a chain of 1"},
        {"broken dot-dot", [&](auto& img, auto&, size_t, size_t cb, size_t data) { put16(img, data + (d - 2) * cb + 32 + 26, 77); },
         "broken \"..\""},
    };
    for (const Damage& c : cases) {
        std::vector<uint8_t> img = good;
        const size_t fat = le16(img, 14) * 512, cluster_bytes = img[13] * 512u, data = r.data_start * 512;
        c.apply(img, r, fat, cluster_bytes, data);
        write_file(img_, std::string(img.begin(), img.end()));
        const CliRun run = tool("check " + img_);
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        EXPECT_NE(run.out.find(c.reported), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_NE(run.out.find("damaged"), std::string::npos) << c.name;
    }
    // No boot sector: nothing to check.
    std::vector<uint8_t> img = good;
    std::fill(img.begin(), img.begin() + 512, 0);
    write_file(img_, std::string(img.begin(), img.end()));
    EXPECT_EQ(tool("check " + img_).status, 2);
    EXPECT_EQ(tool("check " + dir_.path() + "/missing.img").status, 2);
}

// fsck.fat's lines that a cut or a label may leave pass; near misses and real damage do not.
TEST(FsckLines, OnlyHarmlessLinesPass) {
    struct Case {
        const char* line;
        bool harmless, after_label;  // without label copies, with them
    };
    const Case cases[] = {
        {"/tmp/card.img: 12 files, 345/16000 clusters", true, true},
        {"  Reclaimed 1 unused cluster (4096 bytes) in 1 chain.", true, true},
        {"Reclaimed 12 unused clusters (49152 bytes).", true, true},
        {"Correcting", true, true},
        {"*** Filesystem was changed ***", true, true},
        {"   ", true, true},
        {"Reclaimed  3 unused clusters (12288 bytes).", false, false},
        {"Free cluster summary wrong (a vs. really 98)", false, false},
        {"FATs differ - using third FAT.", false, false},
        {"/DIR/B.TXT  Contains a free cluster (5). Assuming EOF.", false, false},
        {"There are differences between boot sector and its backup.", false, true},
        {"  65:01/00, 71:4c/4e", false, true},
        {"  65:01/00 71:4c/4e", false, true},
        {"  65:1/00", false, false},
        {"  Removing label from boot sector.", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fsck_problems(c.line).empty(), c.harmless) << c.line;
        EXPECT_EQ(fsck_problems(c.line, true).empty(), c.after_label) << c.line;
    }
    // A path line is harmless when the next says its chain is longer than the file.
    EXPECT_TRUE(fsck_problems("/A.TXT\n  File size is 100 bytes, cluster chain length is > 4096 bytes.\n").empty());
}

}  // namespace
