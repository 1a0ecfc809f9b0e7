#include "fat_fixture.h"

DWORD get_fattime(void) { return fattest::fattime; }

namespace fattest {

DWORD fattime = TIME_A;

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

FRESULT write_file(const char* path, const std::string& data, UINT piece) {
    FIL f;
    FRESULT r = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) return r;
    for (size_t at = 0; at < data.size();) {
        UINT n = (UINT)std::min<size_t>(piece, data.size() - at), bw;
        r = f_write(&f, data.data() + at, n, &bw);
        if (r != FR_OK) return r;
        if (bw != n) return FR_DENIED;
        at += n;
    }
    return f_close(&f);
}

FRESULT read_file(const char* path, std::string* data, UINT piece) {
    FIL f;
    FRESULT r = f_open(&f, path, FA_READ);
    if (r != FR_OK) return r;
    data->clear();
    std::vector<char> buf(piece);
    for (;;) {
        UINT br;
        r = f_read(&f, buf.data(), piece, &br);
        if (r != FR_OK) return r;
        data->append(buf.data(), br);
        if (br < piece) break;
    }
    return f_close(&f);
}

DWORD free_clusters() {
    DWORD n = 0;
    FATFS* p;
    EXPECT_EQ(f_getfree("", &n, &p), FR_OK);
    return n;
}

std::vector<std::string> list_dir(const char* path) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fi;
    EXPECT_EQ(f_opendir(&d, path), FR_OK);
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    return names;
}

void FatTest::attach(size_t bytes) {
    img.assign(bytes, 0);
    file_disk::clear_faults();
    file_disk::open_memory(img.data(), img.size());
    fattime = TIME_A;
    ASSERT_EQ(f_mount(0, &fs), FR_OK);
}

void FatTest::format(size_t bytes, BYTE sfd, WORD au) {
    attach(bytes);
    ASSERT_EQ(f_mkfs(0, sfd, au), FR_OK);
}

void FatTest::remount() {
    file_disk::open_memory(img.data(), img.size());
    ASSERT_EQ(f_mount(0, &fs), FR_OK);
}

void FatTest::TearDown() {
    f_mount(0, nullptr);
    file_disk::close();
    file_disk::clear_faults();
    file_disk::set_write_log(nullptr);
}

}  // namespace fattest
