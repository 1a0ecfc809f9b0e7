// Disk drive 0 over an image file or memory buffer.
#include "file_disk.h"

#include "diskio.h"
#include "image_lock.h"

#include <cerrno>
#include <array>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_disk {
namespace {

int fd = -1;
uint8_t* mem = nullptr;
uint64_t n_sectors = 0;
bool read_only = false;
Counters cnt;
long read_fail = -1, write_fail = -1, power_cut = -1;
bool protect = false, no_disk = false, initialised = false;
uint32_t block_size = 1;
std::vector<uint32_t>* write_log = nullptr;
std::function<void(uint32_t, const uint8_t*)> sector_hook;
bool journal = false;
std::map<uint32_t, std::array<uint8_t, 512>> saved;  // sector -> contents before the first write

// Counts down a fault point; true when this call must fail.
bool trip(long& point) {
    if (point < 0) return false;
    if (point == 0) return true;
    point--;
    return false;
}

bool in_range(DWORD sector, BYTE count) {
    return (fd >= 0 || mem) && count && (uint64_t)sector + count <= n_sectors;
}

bool load(uint8_t* buff, uint64_t sector, size_t count) {
    const size_t len = count * 512;
    if (mem) std::memcpy(buff, mem + sector * 512, len);
    else if (pread(fd, buff, len, (off_t)(sector * 512)) != (ssize_t)len) return false;
    return true;
}

bool store(const uint8_t* src, uint64_t sector) {
    if (mem) std::memcpy(mem + sector * 512, src, 512);
    else if (pwrite(fd, src, 512, (off_t)(sector * 512)) != 512) return false;
    return true;
}

// Saves the sector for the undo journal before its first write.
bool keep(uint32_t sector) {
    if (!journal || saved.count(sector)) return true;
    std::array<uint8_t, 512> old;
    if (!load(old.data(), sector, 1)) return false;
    saved.emplace(sector, old);
    return true;
}

}  // namespace

bool open_file(const std::string& path, bool ro, std::string* err) {
    close();
    int f = ::open(path.c_str(), (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (f < 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size % 512 || st.st_size == 0) {
        ::close(f);
        if (err) *err = path + ": not a disk image (size must be a non-zero multiple of 512)";
        return false;
    }
    std::string lock_error;
    if (!lock_image(f, !ro, path, lock_error)) {
        ::close(f);
        if (err) *err = lock_error;
        return false;
    }
    fd = f;
    read_only = ro;
    n_sectors = (uint64_t)st.st_size / 512;
    return true;
}

void open_memory(uint8_t* data, size_t size) {
    close();
    mem = data;
    n_sectors = size / 512;
    read_only = false;
}

void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    mem = nullptr;
    n_sectors = 0;
    initialised = false;
}

bool attached() { return fd >= 0 || mem; }
uint32_t sector_count() { return n_sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n_sectors; }
Counters& counters() { return cnt; }
void reset_counters() { cnt = Counters(); }
void fail_reads_after(long n) { read_fail = n; }
void fail_writes_after(long n) { write_fail = n; }
void cut_power_after(long n) { power_cut = n; }
void set_write_protect(bool on) { protect = on; }
void set_no_disk(bool on) {
    no_disk = on;
    if (on) initialised = false;
}
void set_block_size(uint32_t s) { block_size = s; }
void set_write_log(std::vector<uint32_t>* log) { write_log = log; }
void set_sector_hook(std::function<void(uint32_t, const uint8_t*)> hook) { sector_hook = std::move(hook); }
void begin_undo() {
    saved.clear();
    journal = true;
}

bool rollback() {
    journal = false;
    bool ok = true;
    // A sector whose write failed may still hold its old contents: it needs no write.
    for (const auto& [sector, data] : saved) {
        std::array<uint8_t, 512> now;
        if (!load(now.data(), sector, 1) || now != data) ok &= store(data.data(), sector);
    }
    saved.clear();
    if (ok && fd >= 0) fdatasync(fd);
    return ok;
}

void end_undo() {
    journal = false;
    saved.clear();
}

void clear_faults() {
    read_fail = write_fail = power_cut = -1;
    protect = no_disk = false;
    block_size = 1;
}

}  // namespace file_disk

using namespace file_disk;

static DSTATUS status_bits() {
    DSTATUS s = 0;
    if (!initialised) s |= STA_NOINIT;
    if (no_disk || !attached()) s |= STA_NODISK | STA_NOINIT;
    if (protect || read_only) s |= STA_PROTECT;
    return s;
}

DSTATUS disk_initialize(BYTE drv) {
    if (drv) return STA_NOINIT;
    cnt.init_calls++;
    initialised = !no_disk && attached();
    return status_bits();
}

DSTATUS disk_status(BYTE drv) { return drv ? STA_NOINIT : status_bits(); }

DRESULT disk_read(BYTE drv, BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    if (status_bits() & STA_NOINIT) return RES_NOTRDY;
    cnt.read_calls++;
    if (!in_range(sector, count) || trip(read_fail)) return RES_ERROR;
    if (!load(buff, sector, count)) return RES_ERROR;
    cnt.sectors_read += count;
    return RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    DSTATUS st = status_bits();
    if (st & STA_NOINIT) return RES_NOTRDY;
    if (st & STA_PROTECT) return RES_WRPRT;
    cnt.write_calls++;
    if (!in_range(sector, count) || trip(write_fail)) return RES_ERROR;
    if (write_log) write_log->push_back(sector);
    for (BYTE i = 0; i < count; i++) {
        if (power_cut == 0) continue;  // the power is gone: the write never lands
        if (power_cut > 0) power_cut--;
        const BYTE* src = buff + (size_t)i * 512;
        if (!keep(sector + i) || !store(src, (uint64_t)sector + i)) return RES_ERROR;
        if (sector_hook) sector_hook(sector + i, src);
    }
    cnt.sectors_written += count;
    return RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE cmd, void* buff) {
    if (drv) return RES_PARERR;
    if (status_bits() & STA_NOINIT) return RES_NOTRDY;
    cnt.ioctl_calls++;
    switch (cmd) {
    case CTRL_SYNC:
        if (fd >= 0 && !read_only) fdatasync(fd);
        return RES_OK;
    case GET_SECTOR_COUNT: *(DWORD*)buff = sector_count(); return RES_OK;
    case GET_SECTOR_SIZE: *(WORD*)buff = 512; return RES_OK;
    case GET_BLOCK_SIZE: *(DWORD*)buff = block_size; return RES_OK;
    default: return RES_PARERR;
    }
}

void disk_timerproc(void) {}
