// Volume, directory and file commands ("f..."): thin layers over the FAT kit.
// Results print through put_rc; a missing or malformed number prints nothing.
#include <string.h>

#include "fat/xprintf.h"
#include "monitor.h"

namespace {

// Census totals of "fs", written by scan_files.
uint64_t AccSize;   // bytes in all files found (exact, also above 4 GiB)
uint16_t AccFiles;  // files found, wraps at 65536
uint16_t AccDirs;   // sub-directories found, wraps at 65536

const uint8_t ft[4] = {0, 12, 16, 32};  // FAT type names by fs_type & 3

char* skip_blanks(char* p) {
    while (*p == ' ') p++;
    return p;
}

// Ends the first of two blank-separated names and returns the second,
// or nullptr when there is no blank after the first.
char* split_names(char* first) {
    char* p = strchr(first, ' ');
    if (!p) return nullptr;
    *p = 0;
    return skip_blanks(p + 1);
}

uint32_t rate(uint32_t bytes) {
    const uint32_t ms = Timer;  // read once, after the transfer
    return ms ? bytes / ms : 0;
}

// Opening File[0] afresh would drop whatever it still holds for writing.
void close_file0() { f_close(&File[0]); }

// Whether path names the file open in File[0], whatever the spelling: the two are
// compared by their directory entry. File[1] serves as the probe and is left closed.
bool names_file0(const char* path) {
    if (!File[0].fs) return false;
    const bool same = f_open(&File[1], path, FA_OPEN_EXISTING | FA_READ) == FR_OK &&
                      File[1].dir_sect == File[0].dir_sect && File[1].dir_ofs == File[0].dir_ofs;
    File[1].fs = nullptr;
    return same;
}

// Census of the tree below path, which lies in Line and is extended in place.
// A sub-directory whose path would not fit in Line stops the walk with
// FR_NOT_ENOUGH_CORE, so the totals are never short without saying so.
// No slash is added after an empty path, a drive prefix or a slash: an empty
// path or a bare drive prefix is the current directory, so its sub-directories
// are named relative to it, not from the root.
FRESULT scan_files(char* path) {
    DIR dirs;  // one per level
    FRESULT res = f_opendir(&dirs, path);
    if (res != FR_OK) return res;
    const uint32_t i = strlen(path);
    const bool sep = i && path[i - 1] != ':' && path[i - 1] != '/';
    const uint32_t room = static_cast<uint32_t>(Line + LINE_SIZE - path);
    for (;;) {
        res = f_readdir(&dirs, &Finfo);
        if (res != FR_OK || !Finfo.fname[0]) break;
        if (Finfo.fname[0] == '.') continue;
        if (Finfo.fattrib & AM_DIR) {
            AccDirs++;
            const uint32_t n = strlen(Finfo.fname);
            uint32_t j = i;
            if (j + sep + n + 1 > room) {
                res = FR_NOT_ENOUGH_CORE;
                break;
            }
            if (sep) path[j++] = '/';
            strcpy(&path[j], Finfo.fname);
            res = scan_files(path);
            path[i] = 0;
            if (res != FR_OK) break;
        } else {
            AccFiles++;
            AccSize += Finfo.fsize;
        }
    }
    return res;
}

void cmd_mount(char* p) {
    if (!xatoi(&p, &p1)) return;
    const uint8_t d = static_cast<uint8_t>(p1);
    if (d >= _VOLUMES) {
        put_rc(FR_INVALID_DRIVE);
        return;
    }
    close_file0();  // mounting again makes an open file unusable: write back what it holds
    put_rc(f_mount(d, &Fatfs[d]));
}

void cmd_status(char* p) {
    char* path = skip_blanks(p);
    FRESULT r = f_getfree(path, &s1, &fs);
    if (r != FR_OK) {
        put_rc(r);
        return;
    }
    xprintf("FAT type = FAT%u\nBytes/Cluster = %lu\nNumber of FATs = %u\n"
            "Root DIR entries = %u\nSectors/FAT = %lu\nNumber of clusters = %lu\n"
            "Volume start (lba) = %lu\nFAT start (lba) = %lu\nDIR start (lba,clustor) = %lu\n"
            "Data start (lba) = %lu\n\n",
            ft[fs->fs_type & 3], fs->csize * 512u, fs->n_fats, fs->n_rootdir, fs->fsize,
            fs->n_fatent - 2, fs->volbase, fs->fatbase, fs->dirbase, fs->database);
    char* label = reinterpret_cast<char*>(Buff);
    r = f_getlabel(path, label, &s2);
    if (r != FR_OK) {
        put_rc(r);
        return;
    }
    if (label[0])
        xprintf("Volume name is %s\n", label);
    else
        xputs("No volume label\n");
    xprintf("Volume S/N is %04X-%04X\n", s2 >> 16, s2 & 0xFFFF);
    AccSize = 0;
    AccFiles = AccDirs = 0;
    xputs("...");
    r = scan_files(path);
    if (r != FR_OK) {
        put_rc(r);
        return;
    }
    // Sector counts halved, so one sector per cluster still counts.
    xprintf("\r%u files, %lu bytes.\n%u folders.\n%lu KB total disk space.\n%lu KB available.\n",
            AccFiles, AccSize, AccDirs, (fs->n_fatent - 2) * fs->csize / 2, s1 * fs->csize / 2);
}

void cmd_list(char* p) {
    char* path = skip_blanks(p);
    FRESULT r = f_opendir(&Dir, path);
    if (r != FR_OK) {
        put_rc(r);
        return;
    }
    uint32_t files = 0, dirs = 0;
    uint64_t bytes = 0;
    while (f_readdir(&Dir, &Finfo) == FR_OK && Finfo.fname[0]) {
        const uint8_t a = Finfo.fattrib;
        if (a & AM_DIR) {
            dirs++;
        } else {
            files++;
            bytes += Finfo.fsize;
        }
        xprintf("%c%c%c%c%c %u/%02u/%02u %02u:%02u %9lu  %-12s  %s\n", (a & AM_DIR) ? 'D' : '-',
                (a & AM_RDO) ? 'R' : '-', (a & AM_HID) ? 'H' : '-', (a & AM_SYS) ? 'S' : '-',
                (a & AM_ARC) ? 'A' : '-', (Finfo.fdate >> 9) + 1980, (Finfo.fdate >> 5) & 15,
                Finfo.fdate & 31, Finfo.ftime >> 11, (Finfo.ftime >> 5) & 63, Finfo.fsize,
                Finfo.fname, "");
    }
    xprintf("%4u File(s),%10lu bytes total\n%4u Dir(s)", files, bytes, dirs);
    r = f_getfree(path, &s1, &fs);
    if (r == FR_OK)
        xprintf(", %10lu bytes free\n", uint64_t{s1} * fs->csize * 512);
    else
        put_rc(r);
}

void cmd_attrib(char* p) {
    if (!xatoi(&p, &p1) || !xatoi(&p, &p2)) return;
    put_rc(f_chmod(skip_blanks(p), static_cast<uint8_t>(p1), static_cast<uint8_t>(p2)));
}

void cmd_utime(char* p) {
    if (!xatoi(&p, &p1) || !xatoi(&p, &p2) || !xatoi(&p, &p3)) return;
    Finfo.fdate = static_cast<uint16_t>(static_cast<uint32_t>(p1 - 1980) << 9 |
                                        static_cast<uint32_t>(p2 & 15) << 5 |
                                        static_cast<uint32_t>(p3 & 31));
    if (!xatoi(&p, &p1) || !xatoi(&p, &p2) || !xatoi(&p, &p3)) return;
    Finfo.ftime = static_cast<uint16_t>(static_cast<uint32_t>(p1) << 11 |
                                        static_cast<uint32_t>(p2 & 63) << 5 |
                                        static_cast<uint32_t>((p3 / 2) & 31));
    put_rc(f_utime(skip_blanks(p), &Finfo));
}

void cmd_rename(char* p) {
    char* old_name = skip_blanks(p);
    char* new_name = split_names(old_name);
    if (new_name) put_rc(f_rename(old_name, new_name));
}

// Deleting the file open in File[0] closes it first, so its pending data cannot land
// in clusters that the deletion has freed; if closing fails, nothing is deleted.
void cmd_unlink(char* p) {
    const char* name = skip_blanks(p);
    if (names_file0(name)) {
        const FRESULT r = f_close(&File[0]);
        if (r != FR_OK && r != FR_INVALID_OBJECT) {
            put_rc(r);
            return;
        }
    }
    put_rc(f_unlink(name));
}

void cmd_chdrive(char* p) {
    if (xatoi(&p, &p1)) put_rc(f_chdrive(static_cast<uint8_t>(p1)));
}

void cmd_getcwd() {
    const FRESULT r = f_getcwd(Line, LINE_SIZE);
    if (r != FR_OK)
        put_rc(r);
    else
        xprintf("%s\n", Line);
}

void cmd_mkfs(char* p) {
    if (!xatoi(&p, &p1) || !xatoi(&p, &p2) || !xatoi(&p, &p3)) return;
    xputs("The volume will be formatted. Are you sure? (Y/n)=");
    // The answer goes into what is left of Line behind the arguments.
    if (!xgets(p, static_cast<int>(Line + LINE_SIZE - p)) || p[0] != 'Y') return;
    put_rc(f_mkfs(static_cast<uint8_t>(p1), static_cast<uint8_t>(p2), static_cast<uint16_t>(p3)));
}

void cmd_open(char* p) {
    if (!xatoi(&p, &p1)) return;
    close_file0();
    put_rc(f_open(&File[0], skip_blanks(p), static_cast<uint8_t>(p1)));
}

void cmd_seek(char* p) {
    if (!xatoi(&p, &p1)) return;
    const FRESULT r = f_lseek(&File[0], static_cast<uint32_t>(p1));
    put_rc(r);
    if (r == FR_OK) xprintf("fptr=%lu(0x%lX)\n", File[0].fptr, File[0].fptr);
}

void cmd_dump(char* p) {
    if (!xatoi(&p, &p1)) return;
    ofs = File[0].fptr;
    for (uint32_t len = static_cast<uint32_t>(p1); len;) {
        const uint32_t piece = len >= 16 ? 16 : len;
        len -= piece;
        UINT got;
        const FRESULT r = f_read(&File[0], Buff, piece, &got);
        if (r != FR_OK) {
            put_rc(r);
            return;
        }
        if (!got) return;
        put_dump(Buff, ofs, static_cast<int>(got), DW_CHAR);
        ofs += 16;
    }
}

// The transfer loop of "fr" and "fw": len bytes in chunks of blen through Buff.
// Returns the bytes moved; a failure prints its result line and ends the loop.
uint32_t transfer(uint32_t len, bool write) {
    uint32_t total = 0;
    Timer = 0;
    while (len) {
        const uint32_t chunk = len >= blen ? blen : len;
        len -= chunk;
        UINT done;
        const FRESULT r = write ? f_write(&File[0], Buff, chunk, &done) : f_read(&File[0], Buff, chunk, &done);
        if (r != FR_OK) {
            put_rc(r);
            break;
        }
        total += done;
        if (done < chunk) break;  // end of file, or the volume is full
    }
    return total;
}

void cmd_read(char* p) {
    if (!xatoi(&p, &p1)) return;
    const uint32_t total = transfer(static_cast<uint32_t>(p1), false);
    xprintf("%lu bytes read with %lu kB/sec.\n", total, rate(total));
}

void cmd_write(char* p) {
    if (!xatoi(&p, &p1) || !xatoi(&p, &p2)) return;
    memset(Buff, static_cast<uint8_t>(p2), blen);
    const uint32_t total = transfer(static_cast<uint32_t>(p1), true);
    xprintf("%lu bytes written with %lu kB/sec.\n", total, rate(total));
}

void cmd_copy(char* p) {
    char* src = skip_blanks(p);
    char* dst = split_names(src);
    if (!dst) return;
    close_file0();
    xprintf("Opening \"%s\"", src);
    FRESULT r = f_open(&File[0], src, FA_OPEN_EXISTING | FA_READ);
    xputc('\n');
    if (r != FR_OK) {
        put_rc(r);
        return;
    }
    xprintf("Creating \"%s\"", dst);
    // A file copied onto itself would be emptied before it is read.
    r = names_file0(dst) ? FR_DENIED : f_open(&File[1], dst, FA_CREATE_ALWAYS | FA_WRITE);
    xputc('\n');
    if (r != FR_OK) {
        put_rc(r);
        f_close(&File[0]);
        return;
    }
    xputs("Copying file...");
    Timer = 0;
    uint32_t total = 0;
    for (;;) {
        UINT got, put;
        if (f_read(&File[0], Buff, blen, &got) != FR_OK || !got) break;
        r = f_write(&File[1], Buff, got, &put);
        total += put;
        if (r != FR_OK || put < got) break;
    }
    xprintf("\n%lu bytes copied with %lu kB/sec.\n", total, rate(total));
    f_close(&File[0]);
    f_close(&File[1]);
}

void cmd_chunk(char* p) {
    if (xatoi(&p, &p1) && p1 > 0 && p1 <= static_cast<int32_t>(BUFF_SIZE)) blen = static_cast<uint32_t>(p1);
    xprintf("blen=%u\n", blen);
}

}  // namespace

void mon_file(char* ptr) {
    switch (*ptr++) {
    case 'i': cmd_mount(ptr); break;
    case 's': cmd_status(ptr); break;
    case 'l': cmd_list(ptr); break;
    case 'k': put_rc(f_mkdir(skip_blanks(ptr))); break;
    case 'a': cmd_attrib(ptr); break;
    case 't': cmd_utime(ptr); break;
    case 'n': cmd_rename(ptr); break;
    case 'u': cmd_unlink(ptr); break;
    case 'g': put_rc(f_chdir(skip_blanks(ptr))); break;
    case 'j': cmd_chdrive(ptr); break;
    case 'q': cmd_getcwd(); break;
    case 'b': put_rc(f_setlabel(skip_blanks(ptr))); break;
    case 'm': cmd_mkfs(ptr); break;
    case 'o': cmd_open(ptr); break;
    case 'c': put_rc(f_close(&File[0])); break;
    case 'e': cmd_seek(ptr); break;
    case 'd': cmd_dump(ptr); break;
    case 'r': cmd_read(ptr); break;
    case 'w': cmd_write(ptr); break;
    case 'v': put_rc(f_truncate(&File[0])); break;
    case 'x': cmd_copy(ptr); break;
    case 'z': cmd_chunk(ptr); break;
    default: break;
    }
}
