// Directories, renaming, deleting, attributes, time stamps, labels and the FSInfo hint.
#include "fat_fixture.h"
#include <cstring>

using namespace fattest;

namespace {

class DirTest : public FatTest {
protected:
    void SetUp() override { format(4 << 20); }
};

TEST_F(DirTest, MkdirMakesDotEntries) {
    ASSERT_EQ(f_mkdir("D1"), FR_OK);
    EXPECT_EQ(f_mkdir("D1"), FR_EXIST);
    EXPECT_EQ(f_mkdir("/"), FR_EXIST);
    EXPECT_EQ(f_mkdir("NO/D2"), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("D1/D2"), FR_OK);
    auto names = list_dir("D1");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    EXPECT_EQ(names[2], "D2");
    FILINFO fi;
    ASSERT_EQ(f_stat("D1/D2", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
    EXPECT_EQ(fi.fdate, TIME_A >> 16);
    EXPECT_EQ(fi.ftime, TIME_A & 0xFFFF);
}

// A sub-directory grows past its first cluster and still lists every entry once.
TEST_F(DirTest, SubdirectoryGrows) {
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    char name[24];
    const int n = 300;  // several clusters of entries
    for (int i = 0; i < n; i++) {
        snprintf(name, sizeof name, "D/F%d.TXT", i);
        ASSERT_EQ(write_file(name, ""), FR_OK);
    }
    EXPECT_EQ(list_dir("D").size(), (size_t)n + 2);
    remount();
    EXPECT_EQ(list_dir("D").size(), (size_t)n + 2);
}

TEST_F(DirTest, UnlinkRules) {
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    ASSERT_EQ(write_file("D/F.TXT", pattern(5000, 1)), FR_OK);
    DWORD with = free_clusters();
    EXPECT_EQ(f_unlink("D"), FR_DENIED);  // not empty
    ASSERT_EQ(f_chmod("D/F.TXT", AM_RDO, AM_RDO), FR_OK);
    EXPECT_EQ(f_unlink("D/F.TXT"), FR_DENIED);  // read-only
    FIL f;
    EXPECT_EQ(f_open(&f, "D/F.TXT", FA_WRITE), FR_DENIED);
    ASSERT_EQ(f_chmod("D/F.TXT", 0, AM_RDO), FR_OK);
    ASSERT_EQ(f_unlink("D/F.TXT"), FR_OK);
    EXPECT_GT(free_clusters(), with);
    ASSERT_EQ(f_chdir("D"), FR_OK);
    EXPECT_EQ(f_unlink("/D"), FR_DENIED);  // the current directory
    ASSERT_EQ(f_chdir("/"), FR_OK);
    ASSERT_EQ(f_unlink("D"), FR_OK);
    EXPECT_EQ(f_unlink("D"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("/"), FR_INVALID_NAME);
    EXPECT_TRUE(list_dir("/").empty());
}

TEST_F(DirTest, RenameInPlaceAndMove) {
    ASSERT_EQ(f_mkdir("A"), FR_OK);
    ASSERT_EQ(f_mkdir("B"), FR_OK);
    ASSERT_EQ(write_file("A/X.TXT", "data"), FR_OK);
    ASSERT_EQ(write_file("Y.TXT", "y"), FR_OK);
    EXPECT_EQ(f_rename("A/X.TXT", "Y.TXT"), FR_EXIST);
    EXPECT_EQ(f_rename("A/NONE", "Z"), FR_NO_FILE);
    EXPECT_EQ(f_rename("A/X.TXT", "NONE/Z"), FR_NO_PATH);
    ASSERT_EQ(f_rename("A/X.TXT", "A/Z.TXT"), FR_OK);
    ASSERT_EQ(f_rename("A/Z.TXT", "0:/B/W.TXT"), FR_OK);
    EXPECT_EQ(list_dir("A").size(), 2u);
    std::string back;
    ASSERT_EQ(read_file("B/W.TXT", &back), FR_OK);
    EXPECT_EQ(back, "data");
}

// A moved directory's ".." follows it, so paths and f_getcwd work from inside it.
TEST_F(DirTest, MovedDirectoryParentFollows) {
    ASSERT_EQ(f_mkdir("A"), FR_OK);
    ASSERT_EQ(f_mkdir("A/SUB"), FR_OK);
    ASSERT_EQ(f_mkdir("B"), FR_OK);
    ASSERT_EQ(write_file("B/MARK.TXT", "b"), FR_OK);
    ASSERT_EQ(f_rename("A/SUB", "B/SUB"), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("B/SUB/../MARK.TXT", &fi), FR_OK);
    ASSERT_EQ(f_chdir("B/SUB"), FR_OK);
    char cwd[32];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "0:/B/SUB");
    ASSERT_EQ(f_chdir("/"), FR_OK);
    ASSERT_EQ(f_rename("B/SUB", "SUB"), FR_OK);  // to the root: ".." becomes 0
    EXPECT_EQ(f_stat("SUB/../B/MARK.TXT", &fi), FR_OK);
    // into itself or below itself would cut the tree off the root
    EXPECT_EQ(f_rename("B", "B/C"), FR_DENIED);
    ASSERT_EQ(f_rename("SUB", "B/SUB"), FR_OK);
    EXPECT_EQ(f_rename("B", "B/SUB/C"), FR_DENIED);
}

TEST_F(DirTest, AttributesAndTimes) {
    ASSERT_EQ(write_file("F.TXT", "x"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    EXPECT_EQ(fi.fdate, TIME_A >> 16);
    // only the masked bits among RDO, HID, SYS, ARC change
    ASSERT_EQ(f_chmod("F.TXT", AM_RDO | AM_HID | AM_DIR | AM_VOL, AM_RDO | AM_HID | AM_DIR | AM_VOL), FR_OK);
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib, AM_ARC | AM_RDO | AM_HID);
    ASSERT_EQ(f_chmod("F.TXT", 0, AM_ARC | AM_RDO), FR_OK);
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib, AM_HID);

    FILINFO t{};
    t.fdate = 0x40B1;
    t.ftime = 0x6DAF;
    ASSERT_EQ(f_utime("F.TXT", &t), FR_OK);
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x40B1);
    EXPECT_EQ(fi.ftime, 0x6DAF);
    EXPECT_EQ(f_utime("", &t), FR_INVALID_NAME);

    // opening for reading and closing leaves the stamp; writing moves it to now
    fattime = TIME_B;
    FIL f;
    ASSERT_EQ(f_open(&f, "F.TXT", FA_READ), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.ftime, 0x6DAF);
    ASSERT_EQ(f_open(&f, "F.TXT", FA_WRITE), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "y", 1, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat("F.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, TIME_B >> 16);
    EXPECT_EQ(fi.ftime, TIME_B & 0xFFFF);
    EXPECT_EQ(fi.fattrib, AM_HID | AM_ARC);
}

TEST_F(DirTest, VolumeLabel) {
    char lab[24];
    DWORD sn = 0;
    ASSERT_EQ(f_getlabel("", lab, &sn), FR_OK);
    EXPECT_STREQ(lab, "");
    EXPECT_EQ(sn, TIME_A);  // the serial is the time of formatting
    ASSERT_EQ(f_setlabel("0:my card"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "MY CARD");
    EXPECT_TRUE(list_dir("/").empty()) << "the label is not a directory entry to f_readdir";
    ASSERT_EQ(f_setlabel("\x82\xA0LABEL"), FR_OK);
    ASSERT_EQ(f_getlabel("", lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "\x82\xA0LABEL");
    EXPECT_EQ(f_setlabel("TWELVE CHARS"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("A.B"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("A*B"), FR_INVALID_NAME);
    ASSERT_EQ(f_setlabel(""), FR_OK);  // removes it
    ASSERT_EQ(f_getlabel("", lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "");
}

// FAT32 keeps the free count and the next-free hint in FSInfo; a wrong count there is
// not believed.
TEST_F(FatTest, FsinfoKeptAndDistrusted) {
    format(40 << 20, 1, 512);
    const DWORD total = free_clusters();
    ASSERT_EQ(fs.fs_type, FS_FAT32);
    ASSERT_EQ(write_file("A.BIN", pattern(10000, 1)), FR_OK);
    const DWORD used = (10000 + 511) / 512;
    const uint8_t* fsi = sector(1);
    EXPECT_EQ(fsi[488] | fsi[489] << 8 | fsi[490] << 16 | (DWORD)fsi[491] << 24, total - used);
    remount();
    EXPECT_EQ(free_clusters(), total - used);
    // an impossible count is recounted from the FAT
    uint8_t* w = sector(1);
    w[488] = w[489] = w[490] = 0xF0;
    w[491] = 0x0F;
    remount();
    EXPECT_EQ(free_clusters(), total - used);
    // the next allocation starts where the last one ended, not at the start of the volume
    ASSERT_EQ(write_file("B.BIN", pattern(600, 2)), FR_OK);
    ASSERT_EQ(f_unlink("A.BIN"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "C.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "c", 1, &n), FR_OK);
    EXPECT_GT(f.sclust, 3u + used);
    ASSERT_EQ(f_close(&f), FR_OK);
}

}  // namespace
