// Writes and then reads a 4 MiB file in 16 KiB pieces on each FAT type and prints the
// sectors moved per payload sector and the number of disk calls of each phase.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "fatkit.h"
#include "file_disk.h"

namespace {

constexpr UINT FILE_BYTES = 4u << 20, PIECE = 16u << 10;
constexpr UINT PAYLOAD_SECTORS = FILE_BYTES / 512;

struct Config {
    const char* name;
    uint64_t volume;
    WORD au;     // cluster size in bytes, 0 = automatic
    bool goal;   // counts for the FAT32 goal
};

struct Phase {
    double ratio;
    unsigned long long calls;
};

Phase measure() {
    const auto& c = file_disk::counters();
    return {(double)(c.sectors_read + c.sectors_written) / PAYLOAD_SECTORS,
            (unsigned long long)(c.read_calls + c.write_calls)};
}

bool run(const Config& cfg, Phase* wr, Phase* rd, BYTE* type, unsigned* csize) {
    // a sparse image file: large volumes cost no memory
    char path[] = "/tmp/fatkit-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, (off_t)cfg.volume) != 0) return false;
    close(fd);
    std::string err;
    bool ok = file_disk::open_file(path, false, &err);
    unlink(path);
    if (!ok) return false;
    FATFS fs{};
    f_mount(0, &fs);
    if (f_mkfs(0, 1, cfg.au) != FR_OK) return false;
    std::vector<uint8_t> buf(PIECE);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i * 7);
    FIL f;
    UINT n;
    DWORD nfree;
    FATFS* pfs;
    if (f_getfree("", &nfree, &pfs) != FR_OK) return false;  // mount outside the count
    *type = fs.fs_type;
    *csize = fs.csize * 512u;

    file_disk::reset_counters();
    if (f_open(&f, "BENCH.BIN", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    for (UINT done = 0; done < FILE_BYTES; done += PIECE)
        if (f_write(&f, buf.data(), PIECE, &n) != FR_OK || n != PIECE) return false;
    if (f_close(&f) != FR_OK) return false;
    *wr = measure();

    file_disk::reset_counters();
    if (f_open(&f, "BENCH.BIN", FA_READ) != FR_OK) return false;
    for (UINT done = 0; done < FILE_BYTES; done += PIECE)
        if (f_read(&f, buf.data(), PIECE, &n) != FR_OK || n != PIECE) return false;
    if (f_close(&f) != FR_OK) return false;
    *rd = measure();
    f_mount(0, nullptr);
    file_disk::close();
    return true;
}

}  // namespace

int main() {
    const Config configs[] = {
        {"FAT12 8 MiB auto", 8ull << 20, 0, false},
        {"FAT16 64 MiB auto", 64ull << 20, 0, false},
        {"FAT32 2 GiB auto", 2ull << 30, 0, true},
        // worst case, only made on request (card tool --fat 32 on a small card): every
        // FAT sector boundary costs two extra FAT writes and reads, since the new end of
        // chain must reach the disk before the link to it
        {"FAT32 64 MiB 512 B clusters", 64ull << 20, 512, false},
    };
    std::printf("4 MiB file in 16 KiB pieces: sectors moved per payload sector, disk calls\n");
    std::printf("%-30s %8s %12s %8s %12s %8s\n", "volume", "cluster", "write", "calls",
                "read", "calls");
    bool goal = true;
    for (const auto& c : configs) {
        Phase wr{}, rd{};
        BYTE type;
        unsigned csize;
        if (!run(c, &wr, &rd, &type, &csize)) {
            std::printf("%-30s failed\n", c.name);
            return 1;
        }
        std::printf("%-30s %8u %12.4f %8llu %12.4f %8llu\n", c.name, csize, wr.ratio, wr.calls,
                    rd.ratio, rd.calls);
        if (c.goal && type == FS_FAT32 && (wr.ratio > 1.02 || rd.ratio > 1.02)) goal = false;
    }
    std::printf("goal (FAT32 with 4 KiB clusters or more, at most 1.02 in each phase): %s\n",
                goal ? "met" : "MISSED");
    return 0;
}
