// The monitor's volume and file commands on the simulated board against
// dosfstools and mtools: what they put on a card the monitor lists and reads
// back unchanged, what the monitor writes they read back unchanged, and the
// volumes the monitor edits or formats pass fsck.fat and match minfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fatkit.h"
#include "file_disk.h"
#include "support/test_tmp.h"

namespace {

const std::string SIM = std::string(LPC_BINARY_DIR) + "/sim/app/lpc1768-sim";
constexpr unsigned SPI_LIMIT_KBS = 3125;  // 25 MHz SPI clock: 3125 kB/s of raw bits

int sh(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string read_host(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_host(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

// Byte strings equal, or where they first differ (long data stays off the report).
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                         << ", first difference at offset " << i;
}

// The number captured by re's first group in text, or -1.
long long number(const std::string& text, const std::string& re) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(re)) ? std::stoll(m[1]) : -1;
}

class FilesInterop : public ::testing::Test {
protected:
    std::string dir, img;

    void SetUp() override {
        for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "minfo", "mmd"})
            if (sh(std::string("command -v ") + t) != 0) GTEST_SKIP() << t << " is not installed";
        std::string tmpl = test_tmp_root() + "/files-interop-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir = tmpl;
        img = dir + "/card.img";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("TZ", "UTC", 1);
    }
    void TearDown() override {
        if (!dir.empty() && !HasFailure()) sh("rm -rf " + dir);
    }

    void mkfs(const std::string& opts, unsigned kib = 65536) {
        ASSERT_EQ(sh("mkfs.fat -C " + opts + " " + img + " " + std::to_string(kib)), 0);
    }
    void put(const std::string& name, const std::string& data, const std::string& date = "") {
        const std::string host = dir + "/" + name;
        write_host(host, data);
        if (!date.empty()) {
            ASSERT_EQ(sh("touch -d '" + date + "' " + host), 0);
        }
        ASSERT_EQ(sh("mcopy -m -i " + img + " " + host + " ::" + name), 0);
    }
    std::string get(const std::string& name, const std::string& vol = "") {
        const std::string host = dir + "/got.bin";
        std::remove(host.c_str());
        std::string out;
        EXPECT_EQ(sh("mcopy -n -i " + (vol.empty() ? img : vol) + " ::" + name + " " + host, &out), 0) << out;
        return read_host(host);
    }

    // Types the lines at the monitor (a line may carry an answer after '\n')
    // and returns what each printed, up to the next prompt.
    std::vector<std::string> monitor(const std::vector<std::string>& lines) {
        std::string input;
        for (auto& l : lines) input += l + "\n";
        write_host(dir + "/input.txt", input);
        std::string err;
        const int rc = sh(SIM + " --card " + img + " --rtc-set '2012-05-17 13:45:30' --quiet < " + dir +
                              "/input.txt > " + dir + "/console.txt",
                          &err);
        EXPECT_EQ(rc, 0) << err;
        std::string raw = read_host(dir + "/console.txt"), text;
        for (size_t i = 0; i < raw.size(); i++)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
        std::vector<std::string> out;
        size_t p = text.find("\n>");
        while (p != std::string::npos) {
            const size_t eol = text.find('\n', p + 1);
            if (eol == std::string::npos) break;
            const size_t next = text.find("\n>", eol);
            out.push_back(text.substr(eol + 1, next == std::string::npos ? std::string::npos : next + 1 - (eol + 1)));
            p = next;
        }
        out.resize(lines.size());
        return out;
    }

    // fsck.fat -n finds nothing: exit 0 and only its banner and summary lines.
    void expect_clean(const std::string& vol) {
        std::string out;
        const int rc = sh("fsck.fat -n " + vol, &out);
        int lines = 0;
        for (char c : out) lines += c == '\n';
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(lines, 2) << out;
    }
};

// Checks a speed line "<n> bytes <verb> with <r> kB/sec." and returns n; the rate
// must stay below what the SPI clock can carry at all, and be positive for
// transfers long enough to take a millisecond.
long long speed_line(const std::string& out, const std::string& verb) {
    const std::string re = "^(\\d+) bytes " + verb + " with (\\d+) kB/sec\\.\n$";
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(re))) {
        ADD_FAILURE() << "no speed line in: " << out;
        return -1;
    }
    const long long bytes = std::stoll(m[1]), rate = std::stoll(m[2]);
    if (bytes >= 8192) {
        EXPECT_GT(rate, 0) << out;
    }
    EXPECT_LE(rate, SPI_LIMIT_KBS) << out;
    return bytes;
}

// Turns dump lines of put_dump back into the bytes, checking that each line's
// address is the file offset of its first byte.
std::string undump(const std::string& text) {
    std::string bytes;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        EXPECT_EQ(std::stoul(l.substr(0, 8), nullptr, 16), bytes.size()) << l;
        const size_t n = (l.size() - 10) / 4;  // "ADDRESS:", n " XX", a blank, n characters
        for (size_t i = 0; i < n; i++) bytes += char(std::stoul(l.substr(10 + 3 * i, 2), nullptr, 16));
    }
    return bytes;
}

// A file copied in with mtools shows its size and date in "fl" and reads back
// byte for byte through "fd"; "fr" reads all of it. A wrong date field or a
// lost byte at a sector edge breaks this.
TEST_F(FilesInterop, McopyFileIsListedAndReadBackUnchanged) {
    mkfs("-F 16 -i 1234ABCD");
    const std::string data = pattern(5000, 7);
    put("DATA.BIN", data, "2012-05-17 13:45:58");
    auto out = monitor({"fi 0", "fl", "fo 1 DATA.BIN", "fd -1", "fe 0", "fr -1", "fc"});
    EXPECT_EQ(out[1].substr(0, out[1].find('\n') + 1), "----A 2012/05/17 13:45      5000  DATA.BIN      \n");
    EXPECT_TRUE(same_bytes(undump(out[3]), data));
    EXPECT_EQ(speed_line(out[5], "read"), 5000);
    EXPECT_EQ(out[6], "rc=0 FR_OK\n");
}

// "fr" stops at the end of a 40-byte file; "fw" writes at the file pointer.
TEST_F(FilesInterop, ReadStopsAtTheEndAndWriteGoesToTheFilePointer) {
    mkfs("-F 16 -i 1234ABCD");
    const std::string data = pattern(40, 5);
    put("DATA.BIN", data);
    auto out = monitor({"fi 0", "fo 3 DATA.BIN", "fr 1000", "fe 10", "fw 100 0x41", "fc"});
    EXPECT_EQ(speed_line(out[2], "read"), 40);
    EXPECT_EQ(speed_line(out[4], "written"), 100);
    EXPECT_TRUE(same_bytes(get("DATA.BIN"), data.substr(0, 10) + std::string(100, 'A')));
    expect_clean(img);
}

// "fw" and "fx" (with the default and with 512-byte chunks) leave files that
// mtools reads back unchanged, on a volume fsck.fat accepts.
TEST_F(FilesInterop, WrittenAndCopiedFilesReadBackByMcopy) {
    mkfs("-F 32 -i 1234ABCD", 262144);
    put("SRC.BIN", pattern(70000, 3));
    auto out = monitor({"fi 0", "fo 0x0A W.BIN", "fw 100000 0x5A", "fc", "fx W.BIN C.BIN", "fz 512",
                        "fx SRC.BIN D.BIN"});
    EXPECT_EQ(speed_line(out[2], "written"), 100000);
    EXPECT_NE(out[4].find("Copying file...\n"), std::string::npos) << out[4];
    EXPECT_EQ(speed_line(out[4].substr(out[4].find("...\n") + 4), "copied"), 100000);
    EXPECT_EQ(speed_line(out[6].substr(out[6].find("...\n") + 4), "copied"), 70000);
    EXPECT_TRUE(same_bytes(get("W.BIN"), std::string(100000, 'Z')));
    EXPECT_TRUE(same_bytes(get("C.BIN"), std::string(100000, 'Z')));
    EXPECT_TRUE(same_bytes(get("D.BIN"), pattern(70000, 3)));
    expect_clean(img);
}

// "fo" and "fx" close what File[0] holds before opening anew: the data written
// there reaches the card and its directory entry. Without that the first file
// stays empty with clusters allocated, which fsck.fat reports.
TEST_F(FilesInterop, OpenAndCopyCloseTheOpenFileFirst) {
    mkfs("-F 16 -i 1234ABCD");
    auto out = monitor({"fi 0", "fo 0x0A A.BIN", "fw 1000 0x11", "fo 0x0A B.BIN", "fw 2000 0x22",
                        "fx A.BIN C.BIN", "fd 16"});
    EXPECT_EQ(out[3], "rc=0 FR_OK\n");
    EXPECT_EQ(out[6], "rc=9 FR_INVALID_OBJECT\n");  // fx leaves no file open
    EXPECT_TRUE(same_bytes(get("A.BIN"), std::string(1000, '\x11')));
    EXPECT_TRUE(same_bytes(get("B.BIN"), std::string(2000, '\x22')));
    EXPECT_TRUE(same_bytes(get("C.BIN"), std::string(1000, '\x11')));
    expect_clean(img);
}

// A run of directory and attribute edits leaves a volume fsck.fat accepts, with
// the truncated size, the attribute, the exact time stamp words and the label.
TEST_F(FilesInterop, EditsLeaveACleanVolume) {
    mkfs("-F 16 -i 1234ABCD");
    auto out = monitor({"fi 0", "fk DIR1", "fk DIR1/SUB", "fo 0x0A DIR1/F.BIN", "fw 5000 0x33", "fe 1000", "fv",
                        "fc", "fn DIR1/F.BIN G.BIN", "fo 0x0A H.BIN", "fw 10 1", "fc", "fu H.BIN",
                        "fa 1 1 G.BIN", "ft 2012 5 17 13 45 31 G.BIN", "fb MYDISK", "fu DIR1/SUB"});
    for (size_t i : {0, 1, 2, 3, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(out[i], "rc=0 FR_OK\n") << i;
    EXPECT_EQ(out[5], "rc=0 FR_OK\nfptr=1000(0x3E8)\n");
    expect_clean(img);

    std::string err;
    ASSERT_TRUE(file_disk::open_file(img, true, &err)) << err;
    FATFS fs{};
    ASSERT_EQ(f_mount(0, &fs), FR_OK);
    FILINFO fi{};
    ASSERT_EQ(f_stat("G.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 1000u);
    EXPECT_TRUE(fi.fattrib & AM_RDO);
    EXPECT_EQ(fi.fdate, 0x40B1);
    EXPECT_EQ(fi.ftime, 0x6DAF);  // the odd second stored as the even one below
    EXPECT_EQ(f_stat("H.BIN", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("DIR1/SUB", &fi), FR_NO_FILE);
    f_mount(0, nullptr);
    file_disk::close();

    std::string label;
    sh("mlabel -s -i " + img + " ::", &label);
    EXPECT_NE(label.find("MYDISK"), std::string::npos) << label;
    EXPECT_TRUE(same_bytes(get("G.BIN"), std::string(1000, '\x33')));
}

// "fm" with rule 0 (partition at sector 63) and rule 1 (whole card) makes a
// volume fsck.fat accepts; "fs" reports the FAT type, cluster count and serial
// number that fsck.fat -v and minfo read from it.
class MkfsInterop : public FilesInterop, public ::testing::WithParamInterface<int> {};

TEST_P(MkfsInterop, VolumeMatchesFsckAndMinfo) {
    const int rule = GetParam();
    ASSERT_EQ(sh("truncate -s 64M " + img), 0);
    auto out = monitor({"fi 0", "fm 0 " + std::to_string(rule) + " 0\nY", "fs", "fl"});
    ASSERT_EQ(out[1], "The volume will be formatted. Are you sure? (Y/n)=Y\nrc=0 FR_OK\n");
    const long long type = number(out[2], "FAT type = FAT(\\d+)\n");
    const long long clusters = number(out[2], "Number of clusters = (\\d+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out[2], m, std::regex("Volume S/N is ([0-9A-F]{4})-([0-9A-F]{4})\n")))
        << out[2];
    const std::string serial = m[1].str() + m[2].str();
    EXPECT_EQ(number(out[2], "Volume start \\(lba\\) = (\\d+)\n"), rule == 0 ? 63 : 0);

    std::string vol = img;
    if (rule == 0) {
        vol = dir + "/part.img";
        ASSERT_EQ(sh("dd if=" + img + " of=" + vol + " bs=512 skip=63 status=none"), 0);
    }
    expect_clean(vol);
    std::string fsck, info;
    sh("fsck.fat -n -v " + vol, &fsck);
    EXPECT_EQ(number(fsck, "(\\d+) bit entries"), type == 32 ? 32 : type) << fsck;
    EXPECT_EQ(number(fsck, "(\\d+) data clusters"), clusters) << fsck;
    sh("minfo -i " + vol + " ::", &info);
    EXPECT_NE(info.find("serial number: " + serial), std::string::npos) << info << out[2];
    EXPECT_NE(out[3].find("   0 File(s),         0 bytes total\n   0 Dir(s), "), std::string::npos) << out[3];
}

INSTANTIATE_TEST_SUITE_P(Rules, MkfsInterop, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return "rule" + std::to_string(info.param); });

// Sizes add up beyond 4 GiB exactly: two files of 3 GiB (sizes set in their
// directory entries) give 6442450944 in the "fl" total and in the census.
TEST_F(FilesInterop, ByteSumsAbove4GiBAreExact) {
    mkfs("-F 16 -i 1234ABCD");
    put("BIG1.BIN", "x");
    put("BIG2.BIN", "y");
    std::string raw = read_host(img);
    for (const char* name : {"BIG1    BIN", "BIG2    BIN"}) {
        const size_t e = raw.find(name);
        ASSERT_NE(e, std::string::npos);
        raw.replace(e + 28, 4, std::string("\x00\x00\x00\xC0", 4));
    }
    write_host(img, raw);
    auto out = monitor({"fi 0", "fl", "fs"});
    EXPECT_NE(out[1].find("   2 File(s),6442450944 bytes total\n"), std::string::npos) << out[1];
    EXPECT_NE(out[2].find("\r2 files, 6442450944 bytes.\n0 folders.\n"), std::string::npos) << out[2];
}

// Free space beyond 4 GiB prints exactly: an 8 GiB FAT32 card.
TEST_F(FilesInterop, FreeBytesAbove4GiBAreExact) {
    ASSERT_EQ(sh("truncate -s 8G " + img), 0);
    std::string fsck;
    ASSERT_EQ(sh("mkfs.fat -F 32 -i 1234ABCD " + img), 0);
    sh("fsck.fat -n -v " + img, &fsck);
    const long long clusters = number(fsck, "(\\d+) data clusters");
    const long long cluster_bytes = number(fsck, "(\\d+) bytes per cluster");
    auto out = monitor({"fi 0", "fl", "fs"});
    // The root directory holds one cluster.
    const long long free_bytes = (clusters - 1) * cluster_bytes;
    ASSERT_GT(free_bytes, 4LL << 30);
    EXPECT_EQ(number(out[1], "Dir\\(s\\), +(\\d+) bytes free\n"), free_bytes) << out[1];
    EXPECT_EQ(number(out[2], "\n(\\d+) KB total disk space\\.\n"), clusters * cluster_bytes / 1024) << out[2];
    EXPECT_EQ(number(out[2], "\n(\\d+) KB available\\.\n"), free_bytes / 1024) << out[2];
}

}  // namespace
