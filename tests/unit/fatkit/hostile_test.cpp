// Broken and hostile volumes: refused or reported, never a crash, a hang or a write
// outside the volume.
#include "fat_fixture.h"
#include <cstring>

using namespace fattest;

namespace {

void put16(uint8_t* p, unsigned v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, DWORD v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }

struct BpbCase {
    const char* what;
    unsigned at, size;
    DWORD value;
};

// Each field is set to something absurd in an otherwise good FAT16 boot sector.
const BpbCase bpb_cases[] = {
    {"sector size 1024", 11, 2, 1024},
    {"sector size 0", 11, 2, 0},
    {"no sectors per cluster", 13, 1, 0},
    {"3 sectors per cluster", 13, 1, 3},
    {"no reserved sectors", 14, 2, 0},
    {"no FATs", 16, 1, 0},
    {"root entries not whole sectors", 17, 2, 500},
    {"no root entries on FAT16", 17, 2, 0},
    {"zero FAT size", 22, 2, 0},
    {"FAT larger than volume", 22, 2, 0xFFFF},
    {"FAT too small for the clusters", 22, 2, 2},
    {"volume of 10 sectors", 19, 2, 10},
    {"no boot signature", 510, 2, 0},
};

TEST_F(FatTest, AbsurdBootSectorRefused) {
    for (const auto& c : bpb_cases) {
        SCOPED_TRACE(c.what);
        format(16 << 20, 1, 2048);
        std::vector<uint8_t> before = img;
        uint8_t* b = sector(0);
        if (c.size == 1) b[c.at] = (uint8_t)c.value;
        else if (c.size == 2) put16(b + c.at, c.value);
        else put32(b + c.at, c.value);
        before = img;
        remount();
        FILINFO fi;
        FIL f;
        EXPECT_EQ(f_stat("A", &fi), FR_NO_FILESYSTEM);
        EXPECT_EQ(f_open(&f, "A", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_FILESYSTEM);
        EXPECT_TRUE(img == before) << "nothing written";
    }
}

class Hostile : public FatTest {
protected:
    void SetUp() override {
        format(2 << 20, 1, 512);  // FAT12 with one-sector clusters
        ASSERT_EQ(f_mkdir("D"), FR_OK);
        ASSERT_EQ(write_file("D/F.BIN", pattern(2000, 1)), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat("D/F.BIN", &fi), FR_OK);
        dir_cl = entry_cluster(root_entry(0));
        file_cl = entry_cluster(sub_entry(2));
        ASSERT_EQ(fs.fs_type, FS_FAT12);
    }
    DWORD dir_cl = 0, file_cl = 0;
    uint8_t* root_entry(int i) { return sector(fs.dirbase) + 32 * i; }
    uint8_t* sub_entry(int i) { return sector(fs.database + dir_cl - 2) + 32 * i; }
    DWORD entry_cluster(const uint8_t* e) { return e[26] | e[27] << 8; }
    void set_fat(DWORD c, DWORD v) {
        uint8_t* f = sector(fs.fatbase) + c + c / 2;
        if (c & 1) { f[0] = (uint8_t)((f[0] & 0x0F) | (v << 4)); f[1] = (uint8_t)(v >> 4); }
        else { f[0] = (uint8_t)v; f[1] = (uint8_t)((f[1] & 0xF0) | (v >> 8)); }
    }
    // Everything a walker does: list, stat, read, free count, and writing too; the
    // image is put back afterwards. read_res -1: any answer will do.
    void exercise(int read_res) {
        std::vector<uint8_t> saved = img;
        remount();
        std::string back;
        FRESULT r = read_file("D/F.BIN", &back);
        if (read_res >= 0) {
            EXPECT_EQ(r, read_res);
        }
        DWORD n;
        FATFS* p;
        EXPECT_EQ(f_getfree("", &n, &p), FR_OK);
        list_dir("D");
        FIL f;
        if (f_open(&f, "D/F.BIN", FA_READ | FA_WRITE) == FR_OK) {
            f_lseek(&f, 100000);
            UINT bw;
            f_write(&f, "x", 1, &bw);
            f_close(&f);
        }
        f_unlink("D/F.BIN");
        f_mkdir("D/E");
        img = saved;
        remount();
    }
};

TEST_F(Hostile, ChainLoopEnds) {
    set_fat(file_cl + 2, file_cl);  // the third cluster leads back to the first
    exercise(FR_INT_ERR);           // found where the chain comes back to its start; the rest ends too
}

TEST_F(Hostile, ClusterOutsideVolume) {
    put16(sub_entry(2) + 26, 0xFF0);
    exercise(FR_INT_ERR);
    put16(sub_entry(2) + 26, 1);
    exercise(FR_INT_ERR);
}

TEST_F(Hostile, ChainShorterThanSize) {
    set_fat(file_cl + 1, 0xFFF);
    exercise(FR_INT_ERR);
    set_fat(file_cl, 0);  // free cluster inside the chain
    exercise(FR_INT_ERR);
}

TEST_F(Hostile, ImpossibleSize) {
    put32(sub_entry(2) + 28, 0xFFFFFFF0);
    exercise(FR_INT_ERR);
}

// A directory whose chain loops and never holds an end mark stops at the largest
// directory the format allows.
TEST_F(Hostile, DirectoryThatNeverEnds) {
    uint8_t* s = sector(fs.database + dir_cl - 2);
    for (int i = 2; i < 16; i++) {
        memcpy(s + 32 * i, s + 64, 32);
        s[32 * i] = (uint8_t)('A' + i);
    }
    set_fat(dir_cl, dir_cl);
    remount();
    EXPECT_LE(list_dir("D").size(), 65536u);
    FILINFO fi;
    EXPECT_EQ(f_stat("D/NOPE", &fi), FR_NO_FILE);
    EXPECT_EQ(f_mkdir("D/NEW"), FR_DENIED);
    char cwd[300];
    ASSERT_EQ(f_chdir("D"), FR_OK);
    EXPECT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
}

// A sub-directory entry that points at the root or at a file cluster still answers.
TEST_F(Hostile, DirectoryEntryPointsAnywhere) {
    put16(root_entry(0) + 26, 0);
    remount();
    EXPECT_EQ(f_unlink("D"), FR_INT_ERR);
    put16(root_entry(0) + 26, file_cl);
    exercise(-1);
}

}  // namespace
