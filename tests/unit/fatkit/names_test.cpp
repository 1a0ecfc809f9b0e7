// Names and paths: 8.3 rules with code page 932, separators, dots, drives, current directory.
#include "fat_fixture.h"
#include <cstring>

using namespace fattest;

namespace {

class NameTest : public FatTest {
protected:
    void SetUp() override { format(4 << 20); }
    // Raw 11-byte name of the first root entry.
    std::string first_root_name() {
        FATFS* p;
        DWORD n;
        EXPECT_EQ(f_getfree("", &n, &p), FR_OK);
        return std::string((const char*)sector(fs.dirbase), 11);
    }
};

struct NameCase {
    const char* given;
    FRESULT res;
    const char* listed;  // as f_readdir reports it
};

// Each name is created as a file and listed back. A wrong verdict means files that other
// systems cannot open, or names refused that are valid on the card.
const NameCase name_cases[] = {
    {"readme.txt", FR_OK, "README.TXT"},
    {"A", FR_OK, "A"},
    {"ABCDEFGH.ABC", FR_OK, "ABCDEFGH.ABC"},
    {"NAME.", FR_OK, "NAME"},
    {"ab~1#$%&.'()", FR_OK, "AB~1#$%&.'()"},
    {"ABCDEFGHI", FR_INVALID_NAME, nullptr},
    {"A.ABCD", FR_INVALID_NAME, nullptr},
    {"A.B.C", FR_INVALID_NAME, nullptr},
    {".X", FR_INVALID_NAME, nullptr},
    {"...", FR_INVALID_NAME, nullptr},
    {"A B", FR_INVALID_NAME, nullptr},
    {"A\tB", FR_INVALID_NAME, nullptr},
    {"A\x7F", FR_INVALID_NAME, nullptr},
    // code page 932: double-byte characters pass untouched, trail bytes included
    {"\x82\xA0.TXT", FR_OK, "\x82\xA0.TXT"},
    {"\x95\x5C.TXT", FR_OK, "\x95\x5C.TXT"},   // trail byte 0x5C is not a separator
    {"\x82\x61", FR_OK, "\x82\x61"},           // trail byte 'a' is not upper-cased
    {"ABCDEF\x82\xA0", FR_OK, "ABCDEF\x82\xA0"},
    {"ABCDEFG\x82\xA0", FR_INVALID_NAME, nullptr},  // would split the character at 8 bytes
    {"A.B\x82\xA0", FR_OK, "A.B\x82\xA0"},
    {"A.BC\x82\xA0", FR_INVALID_NAME, nullptr},
    {"\xB1\xB2\xDF", FR_OK, "\xB1\xB2\xDF"},    // half-width katakana
    {"\x82", FR_INVALID_NAME, nullptr},         // lead byte without trail
    {"\x82\x20X", FR_INVALID_NAME, nullptr},    // invalid trail byte
    {"\x80X", FR_INVALID_NAME, nullptr},
    {"\xA0X", FR_INVALID_NAME, nullptr},
    {"\xFDX", FR_INVALID_NAME, nullptr},
};

TEST_F(NameTest, ShortNameRules) {
    for (const auto& c : name_cases) {
        SCOPED_TRACE(c.given);
        FIL f;
        ASSERT_EQ(f_open(&f, c.given, FA_WRITE | FA_CREATE_NEW), c.res);
        if (c.res != FR_OK) continue;
        ASSERT_EQ(f_close(&f), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat(c.given, &fi), FR_OK);
        EXPECT_STREQ(fi.fname, c.listed);
        ASSERT_EQ(f_unlink(c.given), FR_OK);
    }
}

// Every character that a short name cannot hold is refused, not dropped or replaced.
TEST_F(NameTest, ForbiddenCharactersRefused) {
    for (const char* p = "\"*+,:;<=>?[]|"; *p; p++) {
        char name[] = "AxB.TXT";
        name[1] = *p;
        SCOPED_TRACE(name);
        FIL f;
        EXPECT_EQ(f_open(&f, name, FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
    }
    EXPECT_TRUE(list_dir("/").empty());
}

// A first byte 0xE5 would read as a deleted entry; it is stored as 0x05 and shown as 0xE5.
TEST_F(NameTest, LeadByteE5StoredAs05) {
    ASSERT_EQ(write_file("\xE5\x40.TXT", "x"), FR_OK);
    EXPECT_EQ(first_root_name(), std::string("\x05\x40      TXT"));
    auto names = list_dir("/");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "\xE5\x40.TXT");
    std::string back;
    EXPECT_EQ(read_file("\xE5\x40.TXT", &back), FR_OK);
    EXPECT_EQ(back, "x");
}

class PathTest : public FatTest {
protected:
    void SetUp() override {
        format(4 << 20);
        ASSERT_EQ(f_mkdir("DIR1"), FR_OK);
        ASSERT_EQ(f_mkdir("DIR1/SUB"), FR_OK);
        ASSERT_EQ(write_file("DIR1/FILE.TXT", "hello"), FR_OK);
        ASSERT_EQ(write_file("ROOT.TXT", "root"), FR_OK);
    }
};

struct PathCase {
    const char* path;
    FRESULT res;
};

// The same file reached through every spelling the paths allow; wrong ones fail with the
// code that tells which part was wrong.
TEST_F(PathTest, Resolution) {
    const PathCase cases[] = {
        {"DIR1/FILE.TXT", FR_OK},
        {"dir1/file.txt", FR_OK},
        {"0:DIR1/FILE.TXT", FR_OK},
        {"0:/DIR1/FILE.TXT", FR_OK},
        {"/DIR1\\FILE.TXT", FR_OK},
        {"\\\\DIR1//FILE.TXT", FR_OK},
        {"DIR1/./FILE.TXT", FR_OK},
        {"DIR1/SUB/../FILE.TXT", FR_OK},
        {"/../DIR1/FILE.TXT", FR_OK},  // ".." of the root is the root
        {"1:/DIR1/FILE.TXT", FR_INVALID_DRIVE},
        {"NOPE/FILE.TXT", FR_NO_PATH},
        {"DIR1/NOPE.TXT", FR_NO_FILE},
        {"ROOT.TXT/FILE.TXT", FR_NO_PATH},
        {"DIR1/FI*E.TXT", FR_INVALID_NAME},
        {"", FR_INVALID_NAME},  // the directory itself has no entry
        {"/", FR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FILINFO fi;
        EXPECT_EQ(f_stat(c.path, &fi), c.res);
    }
}

TEST_F(PathTest, CurrentDirectory) {
    char cwd[64];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "0:/");
    ASSERT_EQ(f_chdir("DIR1/SUB"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "0:/DIR1/SUB");
    FILINFO fi;
    EXPECT_EQ(f_stat("../FILE.TXT", &fi), FR_OK);
    EXPECT_EQ(f_stat("/ROOT.TXT", &fi), FR_OK);
    EXPECT_EQ(f_stat("ROOT.TXT", &fi), FR_NO_FILE);
    // the result must fit with its terminator, else nothing is claimed
    EXPECT_EQ(f_getcwd(cwd, 11), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_getcwd(cwd, 12), FR_OK);
    ASSERT_EQ(f_chdir(".."), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "0:/DIR1");
    EXPECT_EQ(f_chdir("FILE.TXT"), FR_NO_PATH);
    EXPECT_EQ(f_chdir("NOPE"), FR_NO_PATH);
    ASSERT_EQ(f_chdir("0:/"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "0:/");
    EXPECT_EQ(f_chdrive(0), FR_OK);
    EXPECT_EQ(f_chdrive(1), FR_INVALID_DRIVE);
}

// Registration and the lazy mount: nothing is read until a path is used.
TEST_F(FatTest, MountIsLazyAndChecked) {
    attach(1 << 20);
    file_disk::set_no_disk(true);
    EXPECT_EQ(f_mount(0, &fs), FR_OK);  // no card: still registered
    EXPECT_EQ(f_mount(1, &fs), FR_INVALID_DRIVE);
    FILINFO fi;
    EXPECT_EQ(f_stat("X", &fi), FR_NOT_READY);
    file_disk::set_no_disk(false);
    EXPECT_EQ(f_stat("X", &fi), FR_NO_FILESYSTEM);  // blank card
    f_mount(0, nullptr);
    EXPECT_EQ(f_stat("X", &fi), FR_NOT_ENABLED);
    DIR d;
    EXPECT_EQ(f_opendir(&d, ""), FR_NOT_ENABLED);
    FIL f{};
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
}

}  // namespace
