// The kit against dosfstools and mtools: volumes they make are read and written correctly
// by the kit, and what the kit leaves behind passes fsck.fat and reads back through mtools.
#include "unit/fatkit/fat_fixture.h"
#include "support/test_tmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace fattest;

namespace {

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; its output (stdout and stderr) in *out.
int sh(const std::string& cmd, std::string* out = nullptr) {
    std::string full = cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void write_host(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string read_host(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Interop : public ::testing::Test {
protected:
    std::string dir, img;
    DWORD offset = 0;  // byte offset of the volume in the image
    FATFS fs{};

    void SetUp() override {
        for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "mmd"})
            if (!have(t)) GTEST_SKIP() << t << " is not installed (packages dosfstools, mtools)";
        std::string tmpl = test_tmp_root() + "/fatkit-interop-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir = tmpl;
        img = dir + "/card.img";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        fattime = TIME_A;
    }
    void TearDown() override {
        f_mount(0, nullptr);
        file_disk::close();
        if (!dir.empty()) sh("rm -rf " + dir);
    }
    std::string mt() const { return "-i " + img + (offset ? "@@" + std::to_string(offset) : ""); }
    void attach_kit() {
        file_disk::close();
        std::string err;
        ASSERT_TRUE(file_disk::open_file(img, false, &err)) << err;
        ASSERT_EQ(f_mount(0, &fs), FR_OK);
    }
    void detach_kit() {
        f_mount(0, nullptr);
        file_disk::close();
    }
    // fsck.fat -n must find nothing: exit 0 and no line besides its banner and summary.
    void expect_clean() {
        std::string vol = img;
        if (offset) {
            vol = dir + "/part.img";
            ASSERT_EQ(sh("dd if=" + img + " of=" + vol + " bs=512 skip=" +
                         std::to_string(offset / 512) + " conv=sparse status=none"), 0);
        }
        std::string out;
        int rc = sh("fsck.fat -n " + vol, &out);
        int lines = 0;
        for (char c : out) lines += c == '\n';
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(lines, 2) << out;
    }
    // The volume made in part.img put behind a partition table at sector 2048.
    void partition(const std::string& part) {
        offset = 2048 * 512;
        struct stat st;
        ASSERT_EQ(stat(part.c_str(), &st), 0);
        std::string mbr(512, '\0');
        uint8_t* e = (uint8_t*)&mbr[446];
        e[4] = 0x0C;
        uint32_t start = 2048, size = (uint32_t)(st.st_size / 512);
        memcpy(e + 8, &start, 4);
        memcpy(e + 12, &size, 4);
        mbr[510] = 0x55;
        mbr[511] = (char)0xAA;
        write_host(img, mbr);
        ASSERT_EQ(sh("dd if=" + part + " of=" + img + " bs=512 seek=2048 conv=sparse,notrunc status=none"), 0);
        unlink(part.c_str());
    }
    // FAT copies must stay equal.
    void expect_fats_equal() {
        std::string all = read_host(img).substr(offset);
        const uint8_t* b = (const uint8_t*)all.data();
        unsigned rsv = b[14] | b[15] << 8, nf = b[16];
        uint32_t fsz = b[22] | b[23] << 8;
        if (!fsz) memcpy(&fsz, b + 36, 4);
        for (unsigned i = 1; i < nf; i++)
            EXPECT_TRUE(all.compare((rsv + i * fsz) * 512, fsz * 512, all, rsv * 512, fsz * 512) == 0)
                << "FAT copy " << i << " differs";
    }
};

struct Foreign {
    const char* name;
    int fat;
    const char* size;
    const char* mkfs_opts;
    bool partitioned;
};

class ForeignVolumes : public Interop, public ::testing::WithParamInterface<Foreign> {};

// mkfs.fat and mtools make the volume and its files; the kit must see them exactly, change
// them, and leave a volume that fsck.fat and mtools agree with.
TEST_P(ForeignVolumes, ReadWriteAndCheck) {
    const Foreign& p = GetParam();
    std::string vol = p.partitioned ? dir + "/part.img" : img;
    ASSERT_EQ(sh(std::string("truncate -s ") + p.size + " " + vol), 0);
    std::string out;
    ASSERT_EQ(sh("mkfs.fat -F " + std::to_string(p.fat) + " -f 2 -n FOREIGN " + p.mkfs_opts + " " + vol, &out), 0) << out;
    if (p.partitioned) partition(vol);

    // files from the host with a known time stamp (mtools keeps it with -m)
    std::string small = "hello from mtools\n", big = pattern(300000, 11);
    write_host(dir + "/SMALL.TXT", small);
    write_host(dir + "/BIG.BIN", big);
    write_host(dir + "/lower.txt", "lower");
    write_host(dir + "/a long name.txt", "long");
    struct utimbuf ut;
    struct tm tmv {};
    tmv.tm_year = 2012 - 1900; tmv.tm_mon = 4; tmv.tm_mday = 17;
    tmv.tm_hour = 13; tmv.tm_min = 45; tmv.tm_sec = 30; tmv.tm_isdst = -1;
    ut.actime = ut.modtime = mktime(&tmv);
    utime((dir + "/SMALL.TXT").c_str(), &ut);
    ASSERT_EQ(sh("mmd " + mt() + " ::/SUB"), 0);
    ASSERT_EQ(sh("mcopy -m " + mt() + " " + dir + "/SMALL.TXT " + dir + "/lower.txt ::/", &out), 0) << out;
    ASSERT_EQ(sh("mcopy " + mt() + " " + dir + "/BIG.BIN '" + dir + "/a long name.txt' ::/SUB/", &out), 0) << out;

    attach_kit();
    auto names = list_dir("/");
    EXPECT_EQ(names, (std::vector<std::string>{"SUB", "SMALL.TXT", "LOWER.TXT"}));
    EXPECT_EQ(list_dir("SUB"), (std::vector<std::string>{".", "..", "BIG.BIN", "ALONGN~1.TXT"}));
    FILINFO fi;
    ASSERT_EQ(f_stat("SMALL.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, small.size());
    EXPECT_EQ(fi.fdate, 0x40B1);
    EXPECT_EQ(fi.ftime, 0x6DAF);
    std::string back;
    ASSERT_EQ(read_file("SUB/BIG.BIN", &back, 16384), FR_OK);
    EXPECT_TRUE(back == big);
    char label[16];
    ASSERT_EQ(f_getlabel("", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "FOREIGN");

    // the kit changes everything it can
    std::string kit1 = pattern(70000, 12), kit2 = pattern(5000, 13);
    ASSERT_EQ(write_file("KIT1.BIN", kit1, 3000), FR_OK);
    ASSERT_EQ(f_mkdir("NEWDIR"), FR_OK);
    ASSERT_EQ(f_mkdir("NEWDIR/DEEP"), FR_OK);
    ASSERT_EQ(write_file("NEWDIR/DEEP/KIT2.BIN", kit2), FR_OK);
    ASSERT_EQ(f_rename("SUB/ALONGN~1.TXT", "SUB/RENAMED.TXT"), FR_OK);
    ASSERT_EQ(f_rename("LOWER.TXT", "NEWDIR/MOVED.TXT"), FR_OK);
    ASSERT_EQ(f_rename("NEWDIR/DEEP", "SUB/DEEP"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "SUB/BIG.BIN", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 123457), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink("SMALL.TXT"), FR_OK);
    ASSERT_EQ(f_setlabel("KITLABEL"), FR_OK);
    for (int i = 0; i < 40; i++) {  // enough to grow a sub-directory
        char n[32];
        snprintf(n, sizeof n, "SUB/F%02d.TXT", i);
        ASSERT_EQ(write_file(n, std::to_string(i)), FR_OK);
    }
    detach_kit();

    expect_clean();
    expect_fats_equal();
    ASSERT_EQ(sh("mcopy -n " + mt() + " ::/KIT1.BIN ::/SUB/DEEP/KIT2.BIN ::/SUB/BIG.BIN " + dir + "/", &out), 0) << out;
    EXPECT_TRUE(read_host(dir + "/KIT1.BIN") == kit1);
    EXPECT_TRUE(read_host(dir + "/KIT2.BIN") == kit2);
    EXPECT_TRUE(read_host(dir + "/BIG.BIN") == big.substr(0, 123457));
    ASSERT_EQ(sh("mdir -b " + mt() + " ::/NEWDIR", &out), 0);
    EXPECT_NE(out.find("MOVED.TXT"), std::string::npos) << out;
    ASSERT_EQ(sh("mdir " + mt() + " ::/", &out), 0);
    EXPECT_NE(out.find("KITLABEL"), std::string::npos) << out;
}

const Foreign foreign[] = {
    {"FAT12", 12, "4M", "", false},
    {"FAT12_part", 12, "4M", "", true},
    {"FAT16", 16, "32M", "", false},
    {"FAT16_part", 16, "32M", "-s 4", true},
    {"FAT32", 32, "64M", "-s 1", false},
    {"FAT32_part", 32, "96M", "-s 1", true},
};
INSTANTIATE_TEST_SUITE_P(Mkfs, ForeignVolumes, ::testing::ValuesIn(foreign),
                         [](const auto& i) { return std::string(i.param.name); });

struct Own {
    const char* name;
    uint64_t bytes;
    BYTE rule;
    BYTE type;
};

class OwnVolumes : public Interop, public ::testing::WithParamInterface<Own> {};

// Volumes made by f_mkfs pass fsck.fat before and after the kit has filled them, and
// mtools reads back the same bytes.
TEST_P(OwnVolumes, FormatFillAndCheck) {
    const Own& p = GetParam();
    int fd = open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)p.bytes), 0);  // sparse
    close(fd);
    attach_kit();
    ASSERT_EQ(f_mkfs(0, p.rule, 0), FR_OK);
    offset = p.rule == 0 ? 63 * 512 : 0;
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("", &nfree, &pfs), FR_OK);
    EXPECT_EQ(fs.fs_type, p.type);
    detach_kit();
    expect_clean();

    attach_kit();
    std::string a = pattern(1 << 20, 21), b = pattern(777, 22);
    ASSERT_EQ(write_file("A.BIN", a, 16384), FR_OK);
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    ASSERT_EQ(write_file("D/B.TXT", b), FR_OK);
    ASSERT_EQ(write_file("D/C.TXT", "gone"), FR_OK);
    ASSERT_EQ(f_unlink("D/C.TXT"), FR_OK);
    ASSERT_EQ(f_setlabel("OWN"), FR_OK);
    detach_kit();
    expect_clean();
    std::string out;
    ASSERT_EQ(sh("mcopy -n " + mt() + " ::/A.BIN ::/D/B.TXT " + dir + "/", &out), 0) << out;
    EXPECT_TRUE(read_host(dir + "/A.BIN") == a);
    EXPECT_TRUE(read_host(dir + "/B.TXT") == b);
}

const Own own[] = {
    {"FAT12_4M_part", 4ull << 20, 0, FS_FAT12},
    {"FAT12_4M_whole", 4ull << 20, 1, FS_FAT12},
    {"FAT16_64M_part", 64ull << 20, 0, FS_FAT16},
    {"FAT16_64M_whole", 64ull << 20, 1, FS_FAT16},
    {"FAT32_2G_whole", 2ull << 30, 1, FS_FAT32},
};
INSTANTIATE_TEST_SUITE_P(Mkfs, OwnVolumes, ::testing::ValuesIn(own),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A power cut after any sector write of a sequence of changes leaves a volume on which
// fsck.fat finds lost clusters at worst: never a cross-link, a file longer than its
// chain, or a chain running into free clusters.
TEST_F(Interop, PowerCutLeavesLostClustersAtWorst) {
    ASSERT_EQ(sh("truncate -s 8M " + img), 0);
    attach_kit();
    ASSERT_EQ(f_mkfs(0, 1, 1024), FR_OK);
    ASSERT_EQ(write_file("A.BIN", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    ASSERT_EQ(write_file("D/B.BIN", pattern(9000, 2)), FR_OK);
    detach_kit();
    const std::string base = read_host(img);
    auto changes = [] {
        FIL f;
        UINT n;
        std::string more = pattern(20000, 3);
        if (f_open(&f, "A.BIN", FA_WRITE) == FR_OK) {
            f_lseek(&f, 5000);
            f_write(&f, more.data(), (UINT)more.size(), &n);
            f_close(&f);
        }
        if (f_open(&f, "D/B.BIN", FA_WRITE) == FR_OK) {
            f_lseek(&f, 100);
            f_truncate(&f);
            f_close(&f);
        }
        f_mkdir("E");
        f_rename("D/B.BIN", "E/C.BIN");
        f_rename("D", "E/D");
        f_unlink("A.BIN");
        write_file("E/N.BIN", pattern(3000, 4));
    };
    attach_kit();
    file_disk::reset_counters();
    changes();
    const uint64_t sectors = file_disk::counters().sectors_written;
    detach_kit();
    expect_clean();
    ASSERT_GT(sectors, 60u);
    int lost_seen = 0;
    for (size_t cut = 0; cut < sectors; cut++) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " writes");
        write_host(img, base);
        attach_kit();
        file_disk::cut_power_after((long)cut);
        changes();
        file_disk::clear_faults();
        detach_kit();
        std::string out;
        sh("fsck.fat -n " + img, &out);
        lost_seen += out.find("unused cluster") != std::string::npos;
        std::istringstream lines(out);
        bool longer = false;  // the last size complaint was of a chain longer than its file
        for (std::string line; std::getline(lines, line);) {
            // Lost clusters show as unused clusters, or as the tail of a chain that
            // reaches past its file's size (the FAT was written, the entry not yet). A
            // moved directory changes three directory sectors: cut before the last, its
            // ".." still names the old parent.
            bool fine = line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
                        line.find("unused cluster") != std::string::npos ||
                        line.find("Leaving filesystem unchanged") != std::string::npos ||
                        line.empty() || line[0] == '/' ||
                        line.find("Invalid '..' entry in the second slot") != std::string::npos || (longer && line.find("Truncating file to") != std::string::npos);
            if (line.find("cluster chain length is") != std::string::npos) {
                longer = line.find("cluster chain length is > ") != std::string::npos;
                fine = longer;
            }
            lost_seen += longer;
            EXPECT_TRUE(fine) << line << "\n" << out;
        }
    }
    EXPECT_GT(lost_seen, 0) << "no cut ever took effect";
}

}  // namespace
