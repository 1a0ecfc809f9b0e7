// Files: contents across FAT types, seeking, truncating, full volumes, disk traffic and
// the order in which a change reaches the disk.
#include "fat_fixture.h"
#include <algorithm>

using namespace fattest;

namespace {

struct Geometry {
    const char* name;
    size_t bytes;
    WORD au;
    BYTE type;
};

// Small volumes of each FAT type, with one-sector clusters where that gets the count up.
const Geometry geometries[] = {
    {"FAT12", 4 << 20, 1024, FS_FAT12},
    {"FAT16", 8 << 20, 512, FS_FAT16},
    {"FAT32", 40 << 20, 512, FS_FAT32},
    {"FAT32_4K", 300 << 20, 4096, FS_FAT32},
};

class FileTypes : public FatTest, public ::testing::WithParamInterface<Geometry> {
protected:
    void SetUp() override {
        format(GetParam().bytes, 1, GetParam().au);
        FATFS* p;
        DWORD n;
        ASSERT_EQ(f_getfree("", &n, &p), FR_OK);
        ASSERT_EQ(fs.fs_type, GetParam().type);
    }
    DWORD cluster() const { return fs.csize * 512u; }
};

// Sizes on both sides of sector and cluster boundaries, written and read in pieces that
// do not line up with them. A fault in the run logic or the partial-sector buffer shows
// up as a mismatch here.
TEST_P(FileTypes, ContentsSurviveOddPieces) {
    const DWORD c = cluster();
    const size_t sizes[] = {0, 1, 511, 512, 513, c - 1, c, c + 1, 3 * c + 700, 300 * 1024 + 3};
    const UINT pieces[] = {1000, 512, 16384, 7};
    int k = 0;
    for (size_t sz : sizes) {
        std::string data = pattern(sz, (unsigned)sz);
        UINT wp = pieces[k % 4], rp = pieces[(k + 1) % 4];
        char name[24];
        snprintf(name, sizeof name, "F%d.BIN", k++);
        SCOPED_TRACE(name);
        ASSERT_EQ(write_file(name, data, wp), FR_OK);
        std::string back;
        ASSERT_EQ(read_file(name, &back, rp), FR_OK);
        EXPECT_TRUE(back == data);
        FILINFO fi;
        ASSERT_EQ(f_stat(name, &fi), FR_OK);
        EXPECT_EQ(fi.fsize, sz);
    }
    // all of it again after a fresh mount, so nothing was only in memory
    remount();
    k = 0;
    for (size_t sz : sizes) {
        char name[24];
        snprintf(name, sizeof name, "F%d.BIN", k++);
        std::string back;
        ASSERT_EQ(read_file(name, &back, 4096), FR_OK);
        EXPECT_TRUE(back == pattern(sz, (unsigned)sz)) << name;
    }
}

// Whole sectors go in one disk call per contiguous run, none through a buffer: 16 KiB
// on an empty volume is one data write and one data read, whatever the cluster size.
TEST_P(FileTypes, WholeSectorsMoveInOneCallPerRun) {
    std::string data = pattern(16384, 1);
    FIL f;
    ASSERT_EQ(f_open(&f, "RUN.BIN", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    file_disk::reset_counters();
    UINT n;
    ASSERT_EQ(f_write(&f, data.data(), 16384, &n), FR_OK);
    EXPECT_EQ(n, 16384u);
    EXPECT_EQ(file_disk::counters().write_calls, 1u);
    EXPECT_EQ(file_disk::counters().sectors_written, 32u);
    ASSERT_EQ(f_sync(&f), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    file_disk::reset_counters();
    std::string back(16384, 0);
    ASSERT_EQ(f_read(&f, &back[0], 16384, &n), FR_OK);
    EXPECT_EQ(file_disk::counters().read_calls - (file_disk::counters().sectors_read - 32), 1u)
        << "one data read besides the FAT sectors";
    EXPECT_TRUE(back == data);
    // more than 255 sectors: split into calls of at most 255
    std::string big = pattern(600 * 512, 2);
    std::vector<uint32_t> log;
    file_disk::set_write_log(&log);
    ASSERT_EQ(f_write(&f, big.data(), (UINT)big.size(), &n), FR_OK);
    file_disk::set_write_log(nullptr);
    int data_calls = 0;
    for (uint32_t s : log) data_calls += s >= fs.database;
    EXPECT_EQ(data_calls, 3);
    ASSERT_EQ(f_close(&f), FR_OK);
}

// Seeking past the end: a read-only file stops at its end, a writable one grows with
// clusters allocated for the new size.
TEST_P(FileTypes, SeekPastEnd) {
    ASSERT_EQ(write_file("S.BIN", pattern(1000, 3)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "S.BIN", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f.fptr, 1000u);
    UINT n;
    char b[4];
    EXPECT_EQ(f_read(&f, b, 4, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);

    DWORD before = free_clusters();
    const DWORD far = 5 * cluster();  // lands exactly on a cluster boundary
    ASSERT_EQ(f_open(&f, "S.BIN", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, far), FR_OK);
    EXPECT_EQ(f.fptr, far);
    EXPECT_EQ(f.fsize, far);
    ASSERT_EQ(f_write(&f, "END", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD have = (1000 + cluster() - 1) / cluster();
    EXPECT_EQ(before - free_clusters(), 6 - have);
    std::string back;
    ASSERT_EQ(read_file("S.BIN", &back), FR_OK);
    ASSERT_EQ(back.size(), far + 3);
    EXPECT_TRUE(back.substr(0, 1000) == pattern(1000, 3));
    EXPECT_EQ(back.substr(far), "END");
}

// Seeking backwards and to cluster boundaries, then writing over the middle.
TEST_P(FileTypes, SeekAndOverwrite) {
    const DWORD c = cluster();
    std::string data = pattern(4 * c, 4);
    ASSERT_EQ(write_file("O.BIN", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "O.BIN", FA_READ | FA_WRITE), FR_OK);
    const DWORD spots[] = {3 * c, c, 2 * c - 1, 0, c + 511, 4 * c};
    UINT n;
    for (DWORD at : spots) {
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        std::string patch = pattern(700, at);
        ASSERT_EQ(f_write(&f, patch.data(), 700, &n), FR_OK);
        data.resize(std::max<size_t>(data.size(), at + 700));
        data.replace(at, 700, patch);
    }
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    std::string back(data.size(), 0);
    ASSERT_EQ(f_read(&f, &back[0], (UINT)back.size(), &n), FR_OK);
    EXPECT_EQ(n, data.size());
    EXPECT_TRUE(back == data);
    ASSERT_EQ(f_close(&f), FR_OK);
}

// Truncation frees exactly the clusters past the pointer and keeps the rest intact.
TEST_P(FileTypes, TruncateEdges) {
    const DWORD c = cluster();
    std::string data = pattern(3 * c + 10, 5);
    DWORD empty = free_clusters();
    ASSERT_EQ(write_file("T.BIN", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "T.BIN", FA_READ), FR_OK);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(&f, "T.BIN", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 2 * c), FR_OK);  // exactly at a cluster end
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f.fsize, 2 * c);
    EXPECT_EQ(empty - free_clusters(), 2u);
    UINT n;
    ASSERT_EQ(f_write(&f, "tail", 4, &n), FR_OK);  // grows again from the cut
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string back;
    ASSERT_EQ(read_file("T.BIN", &back), FR_OK);
    EXPECT_TRUE(back == data.substr(0, 2 * c) + "tail");

    ASSERT_EQ(f_open(&f, "T.BIN", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);  // at 0: no cluster left
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), empty);
    ASSERT_EQ(read_file("T.BIN", &back), FR_OK);
    EXPECT_EQ(back, "");
}

INSTANTIATE_TEST_SUITE_P(Fat, FileTypes, ::testing::ValuesIn(geometries),
                         [](const auto& i) { return std::string(i.param.name); });

// A full volume: writes come back short with FR_OK and what was written stays readable.
TEST_F(FatTest, FullVolumeGivesShortWrites) {
    format(1 << 20, 1, 4096);
    DWORD nfree = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, "BIG.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string piece = pattern(3000, 6);
    UINT n = 0;
    size_t total = 0;
    do {
        ASSERT_EQ(f_write(&f, piece.data(), (UINT)piece.size(), &n), FR_OK);
        total += n;
    } while (n == piece.size());
    EXPECT_EQ(total, nfree * 4096u);
    ASSERT_EQ(f_write(&f, piece.data(), 10, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    FIL g;
    ASSERT_EQ(f_open(&g, "MORE.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&g, "x", 1, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&g), FR_OK);
    EXPECT_EQ(f_mkdir("D"), FR_DENIED);
    FILINFO fi;
    ASSERT_EQ(f_stat("BIG.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, total);
    remount();
    std::string back;
    ASSERT_EQ(read_file("BIG.BIN", &back), FR_OK);
    ASSERT_EQ(back.size(), total);
    EXPECT_EQ(back.substr(0, 3000), piece);
}

// The fixed root directory of FAT12/16 holds 512 entries; one more is refused.
TEST_F(FatTest, FullRootDirectoryDenied) {
    format(4 << 20);
    char name[24];
    for (int i = 0; i < 512; i++) {
        snprintf(name, sizeof name, "F%d", i);
        FIL f;
        ASSERT_EQ(f_open(&f, name, FA_WRITE | FA_CREATE_NEW), FR_OK) << i;
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    FIL f;
    EXPECT_EQ(f_open(&f, "ONEMORE", FA_WRITE | FA_CREATE_NEW), FR_DENIED);
    EXPECT_EQ(f_mkdir("DIR"), FR_DENIED);
    ASSERT_EQ(f_unlink("F7"), FR_OK);  // a deleted slot is used again
    EXPECT_EQ(f_mkdir("DIR"), FR_OK);
}

// Order of the writes: data, then FAT, then the entry when a file grows; the entry
// before the FAT when it shrinks or goes. Any other order can leave an entry whose size
// reaches past its chain, or a chain in use that is marked free.
class WriteOrder : public FatTest {
protected:
    std::vector<uint32_t> log;
    void SetUp() override {
        format(4 << 20, 1, 512);
        ASSERT_EQ(write_file("A.BIN", pattern(5000, 7)), FR_OK);
        file_disk::set_write_log(&log);
    }
    bool is_fat(uint32_t s) const { return s >= fs.fatbase && s < fs.fatbase + fs.fsize; }
    bool is_dir(uint32_t s) const { return s >= fs.dirbase && s < fs.database; }
    bool is_data(uint32_t s) const { return s >= fs.database; }
    // position of the first and last write that satisfies pred, -1 if none
    template <class P> int first(P pred) {
        for (size_t i = 0; i < log.size(); i++) if (pred(log[i])) return (int)i;
        return -1;
    }
    template <class P> int last(P pred) {
        for (size_t i = log.size(); i-- > 0;) if (pred(log[i])) return (int)i;
        return -1;
    }
};

TEST_F(WriteOrder, GrowingWritesDataThenFatThenEntry) {
    FIL f;
    ASSERT_EQ(f_open(&f, "A.BIN", FA_WRITE | FA_OPEN_EXISTING), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    std::string more = pattern(20000, 8);
    UINT n;
    ASSERT_EQ(f_write(&f, more.data(), (UINT)more.size(), &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    auto data = [&](uint32_t s) { return is_data(s); };
    auto fat = [&](uint32_t s) { return is_fat(s); };
    auto dir = [&](uint32_t s) { return is_dir(s); };
    ASSERT_GE(first(fat), 0);
    ASSERT_GE(first(dir), 0);
    EXPECT_LT(last(data), first(fat));
    EXPECT_LT(last(fat), first(dir));
}

TEST_F(WriteOrder, ShrinkingWritesEntryThenFat) {
    FIL f;
    ASSERT_EQ(f_open(&f, "A.BIN", FA_WRITE | FA_OPEN_EXISTING), FR_OK);
    ASSERT_EQ(f_lseek(&f, 600), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    auto fat = [&](uint32_t s) { return is_fat(s); };
    auto dir = [&](uint32_t s) { return is_dir(s); };
    ASSERT_GE(first(fat), 0);
    EXPECT_LT(last(dir), first(fat));
    log.clear();
    ASSERT_EQ(f_unlink("A.BIN"), FR_OK);
    ASSERT_GE(first(fat), 0);
    EXPECT_LT(last(dir), first(fat));
    log.clear();
    ASSERT_EQ(write_file("B.BIN", pattern(3000, 9)), FR_OK);
    log.clear();
    // Re-created: the entry keeps the old contents until it is switched to the new chain
    // in one write; the old chain is freed after that.
    ASSERT_EQ(write_file("B.BIN", "x"), FR_OK);
    const int d = last(dir), new_data = first([&](uint32_t s) { return is_data(s); });
    ASSERT_GE(d, 0);
    EXPECT_LT(new_data, d);
    EXPECT_LT(d, last(fat)) << "the old chain is freed after the entry moved off it";
    FILINFO fi;
    ASSERT_EQ(f_stat("B.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 1u);
}

// Disk failures are reported as FR_DISK_ERR, never as success or a hang.
TEST_F(FatTest, DiskFailuresReported) {
    format(4 << 20);
    ASSERT_EQ(write_file("A.TXT", pattern(3000, 1)), FR_OK);
    remount();
    file_disk::fail_reads_after(0);
    FILINFO fi;
    EXPECT_EQ(f_stat("A.TXT", &fi), FR_DISK_ERR);
    file_disk::clear_faults();
    remount();
    FIL f;
    ASSERT_EQ(f_open(&f, "A.TXT", FA_READ | FA_WRITE), FR_OK);
    file_disk::fail_writes_after(0);
    UINT n;
    std::string d = pattern(2048, 2);
    EXPECT_EQ(f_write(&f, d.data(), 2048, &n), FR_DISK_ERR);
    file_disk::clear_faults();
    f_close(&f);
    file_disk::set_write_protect(true);
    remount();
    EXPECT_EQ(f_open(&f, "A.TXT", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&f, "A.TXT", FA_READ), FR_OK);
}

}  // namespace
