// lpc1768-card: creates, formats, fills and reads SD card images with the FAT kit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fat_check.h"
#include "fatkit.h"
#include "file_disk.h"
#include "image_lock.h"
#include "output_file.h"
#include "sample_wav.h"

namespace {

const char* const USAGE =
    "usage: lpc1768-card COMMAND IMG [ARGS]\n"
    "  new IMG --size SIZE [--fat 12|16|32] [--whole] [--force]\n"
    "                       create and format a card image (SIZE like 64M, 2G, 4096K)\n"
    "  sample IMG [--size SIZE] [--force]\n"
    "                       the sample card: README.TXT, TUNE.WAV and folder DOCS (64M)\n"
    "  ls IMG [PATH]        list a directory\n"
    "  put IMG HOSTFILE [PATH]  copy a host file onto the card (replaces a file there)\n"
    "  get IMG PATH HOSTFILE    copy a file from the card to the host (- for standard output)\n"
    "  mkdir IMG PATH       create a folder\n"
    "  rm IMG PATH          delete a file or an empty folder\n"
    "  check IMG            check the volume's consistency (exit 0 clean, 1 damaged,\n"
    "                       2 no usable volume)\n"
    "new and sample keep an existing IMG unless --force is given. The card is partitioned\n"
    "(one partition at sector 63) unless --whole puts the file system on the whole card.\n";

const char* const FR_NAMES[] = {
    "OK", "DISK_ERR", "INT_ERR", "NOT_READY", "NO_FILE", "NO_PATH", "INVALID_NAME", "DENIED",
    "EXIST", "INVALID_OBJECT", "WRITE_PROTECTED", "INVALID_DRIVE", "NOT_ENABLED",
    "NO_FILESYSTEM", "MKFS_ABORTED", "TIMEOUT", "LOCKED", "NOT_ENOUGH_CORE",
    "TOO_MANY_OPEN_FILES", "INVALID_PARAMETER"};

struct Failure {
    int code;
};

FATFS volume;

[[noreturn]] void fail(int code, const std::string& msg) {
    std::fprintf(stderr, "lpc1768-card: %s\n", msg.c_str());
    if (code == 2) std::fputs("(lpc1768-card --help lists the commands)\n", stderr);
    throw Failure{code};
}

std::string describe(FRESULT r) {
    switch (r) {
    case FR_NO_FILE: return "no such file";
    case FR_NO_PATH: return "no such folder";
    case FR_INVALID_NAME: return "not a valid 8.3 name";
    case FR_DENIED: return "refused (read-only, not empty, or folder full)";
    case FR_EXIST: return "already exists";
    case FR_NO_FILESYSTEM: return "no FAT volume in the image";
    case FR_INT_ERR: return "the file system is damaged";
    default: return std::string("FR_") + FR_NAMES[r < 20 ? r : 1];
    }
}

void check(FRESULT r, const std::string& what) {
    if (r != FR_OK) fail(1, what + ": " + describe(r));
}

// "64M", "2G", "4096K", "1048576": bytes, a whole number of 512-byte sectors.
uint64_t parse_size(const std::string& s) {
    char* end;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (s.empty() || end == s.c_str() || errno || s[0] == '-') fail(2, "bad size '" + s + "'");
    uint64_t mul = 1;
    std::string suf = end;
    if (suf == "T" || suf == "t") mul = 1ull << 40;
    else if (suf == "K" || suf == "k") mul = 1ull << 10;
    else if (suf == "M" || suf == "m") mul = 1ull << 20;
    else if (suf == "G" || suf == "g") mul = 1ull << 30;
    else if (!suf.empty()) fail(2, "bad size '" + s + "'");
    uint64_t bytes = v * mul;
    if (v == 0 || bytes / mul != v || bytes % 512 || bytes / 512 > 0xFFFFFFFFull)
        fail(2, "bad size '" + s + "' (a multiple of 512 bytes up to 2T)");
    return bytes;
}

// An image that cannot be opened, or that another program holds, is bad input: status 2.
void attach(const std::string& img, bool read_only) {
    std::string err;
    if (!file_disk::open_file(img, read_only, &err)) fail(2, err);
    f_mount(0, &volume);
}

struct FormatPlan {
    BYTE rule;
    WORD au;
};

// Cluster size for the wanted FAT type: the automatic choice if it gives that type, else
// the smallest cluster size that does (FAT12 wants few clusters, FAT32 many).
FormatPlan plan_format(uint64_t bytes, int fat, bool whole) {
    DWORD n = (DWORD)(bytes / 512);
    BYTE rule = whole ? 1 : 0;
    BYTE auto_type = fatkit_mkfs_type(n, 1, rule, 0);
    if (!auto_type) fail(1, "a card of " + std::to_string(bytes) + " bytes is too small to format");
    static const BYTE types[] = {0, FS_FAT12, FS_FAT16, FS_FAT32};
    BYTE want = fat == 12 ? types[1] : fat == 16 ? types[2] : fat == 32 ? types[3] : auto_type;
    if (want == auto_type) return {rule, 0};
    for (UINT au = 512; au <= 32768; au *= 2)
        if (fatkit_mkfs_type(n, 1, rule, (WORD)au) == want) return {rule, (WORD)au};
    fail(1, "FAT" + std::to_string(fat) + " cannot be laid out on a card of " +
                std::to_string(bytes) + " bytes");
}

// Creates IMG of the given size (sparse) and formats it; removes it again on failure.
void create_card(const std::string& img, uint64_t bytes, FormatPlan plan, bool force) {
    struct stat st;
    if (!force && stat(img.c_str(), &st) == 0)
        fail(1, img + " exists already (use --force to overwrite it)");
    int fd = ::open(img.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail(1, img + ": " + std::strerror(errno));
    // An image in use stays as it is; the lock is taken again when the image is attached.
    std::string err;
    if (!lock_image(fd, true, img, err)) {
        ::close(fd);
        fail(2, err);
    }
    bool ok = ftruncate(fd, 0) == 0 && ftruncate(fd, (off_t)bytes) == 0;
    ::close(fd);
    if (!ok) {
        unlink(img.c_str());
        fail(1, img + ": cannot size the image");
    }
    try {
        attach(img, false);
        check(f_mkfs(0, plan.rule, plan.au), "format");
    } catch (const Failure&) {
        file_disk::close();
        unlink(img.c_str());
        throw;
    }
}

std::string read_host(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail(1, path + ": " + std::strerror(errno));
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) fail(1, path + ": read error");
    return data;
}

// Runs a change of the card so that it happens whole or not at all: every sector it writes
// is kept until it has succeeded, and a failure part-way (a disk error) puts them all back,
// so no partial file, half-made folder or half-allocated chain is left.
template <typename Change>
void whole_or_nothing(const std::string& what, Change change) {
    file_disk::begin_undo();
    try {
        change();
    } catch (const Failure&) {
        if (!file_disk::rollback())
            std::fprintf(stderr, "lpc1768-card: %s: the card could not be put back as it was\n", what.c_str());
        throw;
    }
    file_disk::end_undo();
}

// Writes a file onto the card, after making sure it fits, so a full card stays unchanged.
void put_file(const std::string& path, const std::string& data) {
    DWORD nfree;
    FATFS* fs;
    check(f_getfree("", &nfree, &fs), "free space");
    uint64_t bcs = (uint64_t)fs->csize * 512;
    uint64_t have = (uint64_t)nfree * bcs;
    FILINFO fi;
    FRESULT r = f_stat(path.c_str(), &fi);
    if (r == FR_OK) {
        if (fi.fattrib & AM_DIR) fail(1, path + ": is a folder");
        have += (fi.fsize + bcs - 1) / bcs * bcs;
    }
    if ((data.size() + bcs - 1) / bcs * bcs > have)
        fail(1, path + ": the card is full (" + std::to_string(data.size()) + " bytes needed, " +
                    std::to_string(have) + " free)");
    if (data.size() > 0xFFFFFFFFull) fail(1, path + ": too large for FAT");
    whole_or_nothing(path, [&] {
        FIL f;
        check(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), path);
        UINT bw;
        FRESULT w = f_write(&f, data.data(), (UINT)data.size(), &bw);
        FRESULT c = f_close(&f);
        check(w, path);
        check(c, path);
        if (bw != data.size()) fail(1, path + ": the card is full");
    });
}

// Card path for a host file: PATH itself, or the host file's name inside folder PATH.
std::string target_path(const std::string& host, const std::string& path) {
    std::string base = host.substr(host.find_last_of('/') + 1);
    if (path.empty()) return base;
    FILINFO fi;
    std::string p = path;
    if (f_stat(p.c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR)) return p + "/" + base;
    if (p == "/" || p == "0:" || p == "0:/") return p + base;
    return p;
}

int cmd_ls(const std::string& path) {
    DIR d;
    check(f_opendir(&d, path.c_str()), path.empty() ? "/" : path);
    FILINFO fi;
    unsigned files = 0, dirs = 0;
    uint64_t bytes = 0;
    for (;;) {
        check(f_readdir(&d, &fi), "listing");
        if (!fi.fname[0]) break;
        bool dir = fi.fattrib & AM_DIR;
        dirs += dir;
        files += !dir;
        if (!dir) bytes += fi.fsize;
        std::printf("%c%c%c%c%c %u/%02u/%02u %02u:%02u %10lu  %s\n", dir ? 'D' : '-',
                    (fi.fattrib & AM_RDO) ? 'R' : '-', (fi.fattrib & AM_HID) ? 'H' : '-',
                    (fi.fattrib & AM_SYS) ? 'S' : '-', (fi.fattrib & AM_ARC) ? 'A' : '-',
                    (fi.fdate >> 9) + 1980, (fi.fdate >> 5) & 15, fi.fdate & 31, fi.ftime >> 11,
                    (fi.ftime >> 5) & 63, (unsigned long)fi.fsize, fi.fname);
    }
    DWORD nfree;
    FATFS* fs;
    check(f_getfree("", &nfree, &fs), "free space");
    std::printf("%u file(s), %llu bytes; %u folder(s); %llu bytes free (FAT%d)\n", files,
                (unsigned long long)bytes, dirs, (unsigned long long)nfree * fs->csize * 512,
                fs->fs_type == FS_FAT12 ? 12 : fs->fs_type == FS_FAT16 ? 16 : 32);
    return 0;
}

int cmd_get(const std::string& path, const std::string& host) {
    FIL f;
    check(f_open(&f, path.c_str(), FA_READ), path);
    std::string data(f.fsize, '\0');
    UINT br;
    check(f_read(&f, &data[0], (UINT)data.size(), &br), path);
    f_close(&f);
    if (br != data.size()) fail(1, path + ": short read");
    if (host == "-") {
        if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
            fail(1, "standard output: write error");
        return 0;
    }
    std::string err;
    if (!output_file::replace(host, data, err)) fail(1, err);
    return 0;
}

// The image mapped read-only, under a shared lock: a card image may be larger than what
// fits in memory at once, and no writer may change it while it is read.
struct MappedImage {
    int fd = -1;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ~MappedImage() {
        if (data) munmap(const_cast<uint8_t*>(data), size);
        if (fd >= 0) ::close(fd);
    }
};

bool map_image(const std::string& img, MappedImage& m, std::string& err) {
    m.fd = ::open(img.c_str(), O_RDONLY);
    struct stat st;
    if (m.fd < 0 || fstat(m.fd, &st) != 0) {
        err = img + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 512) {
        err = img + ": not a card image";
        return false;
    }
    if (!lock_image(m.fd, false, img, err)) return false;
    void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, m.fd, 0);
    if (p == MAP_FAILED) {
        err = img + ": " + std::strerror(errno);
        return false;
    }
    m.data = static_cast<const uint8_t*>(p);
    m.size = (size_t)st.st_size;
    return true;
}

// Reads the volume on its own terms, without the FAT kit, and lists every inconsistency.
int cmd_check(const std::string& img) {
    MappedImage m;
    std::string err;
    if (!map_image(img, m, err)) {
        std::fprintf(stderr, "lpc1768-card: %s\n", err.c_str());
        return 2;
    }
    const FatReport r = check_fat(m.data, m.size);
    if (!r.volume) {
        std::fprintf(stderr, "lpc1768-card: %s: no FAT volume in the image\n", img.c_str());
        return 2;
    }
    for (const std::string& e : r.errors) std::printf("%s\n", e.c_str());
    if (r.lost) std::printf("%u cluster(s) in use that no file or folder reaches (lost chains)\n", r.lost);
    if (r.overlong) std::printf("%u cluster(s) past the end of a file's size\n", r.overlong);
    const bool clean = r.errors.empty() && !r.lost && !r.overlong;
    std::printf("%s: %zu file(s), %zu folder(s): %s\n", img.c_str(), r.files.size(), r.dirs.size(),
                clean ? "clean" : "damaged");
    return clean ? 0 : 1;
}

const char SAMPLE_README[] =
    "LPC1768-Mini-DK sample card\r\n"
    "\r\n"
    "Try these at the monitor prompt:\r\n"
    "  fi 0            register the volume\r\n"
    "  fl              list this folder\r\n"
    "  fs              volume status\r\n"
    "  p TUNE.WAV      play the tune (any key stops it)\r\n"
    "  fo 1 README.TXT then fd 200   dump this file\r\n";

const char SAMPLE_NOTES[] =
    "Files here are 8.3 names (code page 932). The tune is 22050 Hz, 16-bit stereo.\r\n";

int cmd_sample(const std::string& img, uint64_t bytes, bool force) {
    create_card(img, bytes, plan_format(bytes, 0, false), force);
    try {
        put_file("README.TXT", SAMPLE_README);
        put_file("TUNE.WAV", make_sample_wav());
        check(f_mkdir("DOCS"), "DOCS");
        put_file("DOCS/NOTES.TXT", SAMPLE_NOTES);
        check(f_setlabel("LPC1768"), "label");
    } catch (const Failure&) {
        file_disk::close();
        unlink(img.c_str());
        throw;
    }
    return 0;
}

int run(std::vector<std::string> args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(USAGE, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    // options of new and sample
    std::string size;
    int fat = 0;
    bool whole = false, force = false;
    std::vector<std::string> pos;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        bool opts = cmd == "new" || cmd == "sample";
        if (opts && (a == "--size" || a == "--fat")) {
            if (i + 1 >= args.size()) fail(2, a + " needs a value");
            std::string v = args[++i];
            if (a == "--size") size = v;
            else if (cmd == "new" && (v == "12" || v == "16" || v == "32")) fat = std::stoi(v);
            else fail(2, "bad --fat '" + v + "' (12, 16 or 32)");
        } else if (opts && a == "--whole" && cmd == "new") {
            whole = true;
        } else if (opts && a == "--force") {
            force = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            fail(2, "unknown option '" + a + "' for " + cmd);
        } else {
            pos.push_back(a);
        }
    }
    auto want = [&](size_t lo, size_t hi) {
        if (pos.size() < lo || pos.size() > hi) fail(2, "wrong number of arguments for " + cmd);
    };
    if (cmd == "new") {
        want(1, 1);
        if (size.empty()) fail(2, "new needs --size");
        uint64_t bytes = parse_size(size);
        create_card(pos[0], bytes, plan_format(bytes, fat, whole), force);
        return 0;
    }
    if (cmd == "sample") {
        want(1, 1);
        return cmd_sample(pos[0], parse_size(size.empty() ? "64M" : size), force);
    }
    if (cmd == "ls") {
        want(1, 2);
        attach(pos[0], true);
        return cmd_ls(pos.size() > 1 ? pos[1] : "");
    }
    if (cmd == "get") {
        want(3, 3);
        std::string err;
        if (pos[2] != "-" && !output_file::check(pos[2], err)) fail(2, err + " (- writes to standard output)");
        attach(pos[0], true);
        return cmd_get(pos[1], pos[2]);
    }
    if (cmd == "put") {
        want(2, 3);
        std::string data = read_host(pos[1]);
        attach(pos[0], false);
        put_file(target_path(pos[1], pos.size() > 2 ? pos[2] : ""), data);
        return 0;
    }
    if (cmd == "check") {
        want(1, 1);
        return cmd_check(pos[0]);
    }
    if (cmd == "mkdir") {
        want(2, 2);
        attach(pos[0], false);
        whole_or_nothing(pos[1], [&] { check(f_mkdir(pos[1].c_str()), pos[1]); });
        return 0;
    }
    if (cmd == "rm") {
        want(2, 2);
        attach(pos[0], false);
        whole_or_nothing(pos[1], [&] { check(f_unlink(pos[1].c_str()), pos[1]); });
        return 0;
    }
    fail(2, "unknown command '" + cmd + "'");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int rc = run(std::vector<std::string>(argv + 1, argv + argc));
        file_disk::close();
        return rc;
    } catch (const Failure& f) {
        file_disk::close();
        return f.code;
    }
}
