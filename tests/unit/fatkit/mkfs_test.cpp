// f_mkfs: argument checks and their order, layouts, FAT type by cluster count.
#include "fat_fixture.h"

using namespace fattest;

namespace {

DWORD le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (DWORD)p[3] << 24; }
WORD le16(const uint8_t* p) { return (WORD)(p[0] | p[1] << 8); }

// The drive is checked before the rule and cluster size, those before the work area,
// and the disk only after all of them.
TEST_F(FatTest, MkfsChecksInOrder) {
    attach(1 << 20);
    f_mount(0, nullptr);
    EXPECT_EQ(f_mkfs(1, 2, 3), FR_INVALID_DRIVE);
    EXPECT_EQ(f_mkfs(0, 2, 0), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(0, 0, 3), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(0, 0, 0), FR_NOT_ENABLED);
    ASSERT_EQ(f_mount(0, &fs), FR_OK);
    file_disk::set_no_disk(true);
    EXPECT_EQ(f_mkfs(0, 0, 0), FR_NOT_READY);
    file_disk::set_no_disk(false);
    file_disk::set_write_protect(true);
    EXPECT_EQ(f_mkfs(0, 0, 0), FR_WRITE_PROTECTED);
    file_disk::set_write_protect(false);
    EXPECT_EQ(f_mkfs(0, 1, 65535), FR_INVALID_PARAMETER);
    std::vector<uint8_t> tiny(127 * 512);
    file_disk::open_memory(tiny.data(), tiny.size());
    EXPECT_EQ(f_mkfs(0, 1, 0), FR_MKFS_ABORTED);
}

// The automatic cluster size gives FAT12 for small cards, FAT16 for mid-size, FAT32 for
// large ones, with either rule.
TEST(MkfsType, AutomaticChoiceBySize) {
    const struct { DWORD mib; BYTE type; } cases[] = {
        {1, FS_FAT12}, {4, FS_FAT12}, {8, FS_FAT12}, {16, FS_FAT16}, {64, FS_FAT16},
        {128, FS_FAT16}, {1024, FS_FAT16}, {2048, FS_FAT32}, {32768, FS_FAT32},
    };
    for (const auto& c : cases)
        for (BYTE rule = 0; rule < 2; rule++)
            EXPECT_EQ(fatkit_mkfs_type(c.mib * 2048, 1, rule, 0), c.type) << c.mib << " MiB";
    EXPECT_EQ(fatkit_mkfs_type(64 * 2048, 1, 1, 32768), FS_FAT12);  // big clusters, few of them
    EXPECT_EQ(fatkit_mkfs_type(64 * 2048, 1, 1, 512), FS_FAT32);
    EXPECT_EQ(fatkit_mkfs_type(64 * 2048, 1, 2, 0), 0);
    EXPECT_EQ(fatkit_mkfs_type(100, 1, 1, 0), 0);
}

// Rule 0: partition table with one partition at sector 63; rule 1: the whole disk. One
// FAT, 512 root entries, the serial from the clock.
TEST_F(FatTest, MkfsLayouts) {
    for (BYTE rule = 0; rule < 2; rule++) {
        SCOPED_TRACE(rule);
        attach(4 << 20);
        ASSERT_EQ(f_mkfs(0, rule, 0), FR_OK);
        DWORD vb = rule == 0 ? 63 : 0;
        if (rule == 0) {
            const uint8_t* pte = sector(0) + 446;
            EXPECT_EQ(pte[4], 0x01);  // FAT12
            EXPECT_EQ(le32(pte + 8), 63u);
            EXPECT_EQ(le32(pte + 12), 8192u - 63);
        }
        const uint8_t* b = sector(vb);
        EXPECT_EQ(le16(b + 510), 0xAA55);
        EXPECT_EQ(b[16], 1);                 // FATs
        EXPECT_EQ(le16(b + 17), 512);        // root entries
        EXPECT_EQ(le32(b + 28), vb);         // hidden sectors
        EXPECT_EQ(le32(b + 39), TIME_A);     // serial
        FATFS* p;
        DWORD nfree;
        ASSERT_EQ(f_getfree("", &nfree, &p), FR_OK);
        EXPECT_EQ(fs.fs_type, FS_FAT12);
        EXPECT_EQ(fs.volbase, vb);
        EXPECT_EQ(fs.n_rootdir, 512);
        EXPECT_EQ(nfree, fs.n_fatent - 2);
    }
}

// Around the FAT12/16 and FAT16/32 cluster-count limits the volume always mounts as the
// type the formatter chose, with a FAT that covers every cluster.
TEST_F(FatTest, MkfsAtTypeBoundaries) {
    const struct { DWORD first, step, n; } ranges[] = {
        {4070, 3, 12},    // clusters of one sector round 4085
        {65500, 9, 8},    // round 65525
    };
    for (const auto& r : ranges)
        for (DWORD i = 0; i < r.n; i++) {
            DWORD sect = r.first + i * r.step + 40 + (r.first > 5000 ? 512 : 0);
            SCOPED_TRACE(sect);
            BYTE want = fatkit_mkfs_type(sect, 1, 1, 512);
            ASSERT_NE(want, 0);
            attach((size_t)sect * 512);
            ASSERT_EQ(f_mkfs(0, 1, 512), FR_OK);
            DWORD nfree;
            FATFS* p;
            ASSERT_EQ(f_getfree("", &nfree, &p), FR_OK);
            EXPECT_EQ(fs.fs_type, want);
            DWORD n = fs.n_fatent - 2;
            EXPECT_EQ(want, n <= 4084 ? FS_FAT12 : n <= 65524 ? FS_FAT16 : FS_FAT32);
            ASSERT_EQ(write_file("A.TXT", "x"), FR_OK);
        }
}

}  // namespace
