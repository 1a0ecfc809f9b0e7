// Mounts the input as a card image, walks every directory, reads every file, then
// makes a few changes. Whatever the image holds, the kit must answer without crashing
// or hanging.
#include "fuzz_body.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fatkit.h"
#include "file_disk.h"

DWORD get_fattime(void) { return 0x40B16DAF; }

namespace {

constexpr size_t MAX_IMAGE = 8u << 20;
constexpr size_t MAX_SPARSE_IMAGE = 320u << 20;  // FAT32 wants 65525 clusters at least
constexpr int MAX_DEPTH = 8;
constexpr UINT MAX_READ = 256u << 10;  // per file: a huge size in a broken entry costs no time
int budget;                            // directory entries visited per run

void read_file(const std::string& path) {
    FIL f;
    if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return;
    static BYTE buf[16384];
    UINT total = 0, br;
    while (total < MAX_READ && f_read(&f, buf, sizeof buf, &br) == FR_OK && br) total += br;
    f_lseek(&f, f.fsize / 2);
    f_read(&f, buf, 700, &br);
    f_close(&f);
}

void walk(const std::string& path, int depth) {
    DIR d;
    if (depth > MAX_DEPTH || f_opendir(&d, path.c_str()) != FR_OK) return;
    FILINFO fi;
    while (budget-- > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        if (fi.fname[0] == '.') continue;
        std::string sub = path + "/" + fi.fname;
        FILINFO st;
        f_stat(sub.c_str(), &st);
        if (fi.fattrib & AM_DIR) walk(sub, depth + 1);
        else read_file(sub);
    }
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

struct Freer {
    void operator()(uint8_t* p) const { free(p); }
};
using Image = std::unique_ptr<uint8_t, Freer>;

// The input is a raw image, or the sparse form: "FKSP", the sector count (32-bit little
// endian), then records of a sector number and its 512 bytes; other sectors are zeros.
// The sparse form keeps FAT32 layouts, which need tens of megabytes, down to a few sectors.
Image make_image(const uint8_t* data, size_t size, size_t* bytes) {
    if (size >= 8 && !memcmp(data, "FKSP", 4)) {
        size_t n = le32(data + 4);
        if (n == 0 || n > MAX_SPARSE_IMAGE / 512) return nullptr;
        Image img((uint8_t*)calloc(n, 512));  // untouched pages cost nothing
        if (!img) return nullptr;
        for (size_t at = 8; at + 4 + 512 <= size; at += 4 + 512) {
            uint32_t s = le32(data + at);
            if (s < n) memcpy(img.get() + (size_t)s * 512, data + at + 4, 512);
        }
        *bytes = n * 512;
        return img;
    }
    if (size > MAX_IMAGE) return nullptr;
    *bytes = (size + 511) / 512 * 512 + 512;
    Image img((uint8_t*)calloc(*bytes, 1));
    if (img) memcpy(img.get(), data, size);
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t bytes = 0;
    Image img = make_image(data, size, &bytes);
    if (!img) return 0;
    file_disk::clear_faults();
    file_disk::open_memory(img.get(), bytes);
    static FATFS fs;
    f_mount(0, &fs);
    budget = 20000;
    walk("", 0);
    DWORD nfree;
    FATFS* pfs;
    f_getfree("", &nfree, &pfs);
    char text[64];
    DWORD sn;
    f_getlabel("", text, &sn);
    f_getcwd(text, sizeof text);
    // writing paths on the same image
    FIL f;
    if (f_open(&f, "FUZZ.TXT", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static const char msg[1500] = "fuzz";
        UINT bw;
        f_write(&f, msg, sizeof msg, &bw);
        f_lseek(&f, 100);
        f_truncate(&f);
        f_close(&f);
    }
    f_mkdir("FUZZDIR");
    f_rename("FUZZ.TXT", "FUZZDIR/MOVED.TXT");
    f_chdir("FUZZDIR");
    f_getcwd(text, sizeof text);
    f_chdir("/");
    f_unlink("FUZZDIR/MOVED.TXT");
    f_unlink("FUZZDIR");
    f_setlabel("FUZZ");
    f_mount(0, nullptr);
    file_disk::close();
    return 0;
}
