// FAT kit: volume registration and mounting, the sector window, FAT entries and chains.
#include "fatkit_int.h"
#include <string.h>

FATFS* fk_vol = nullptr;

constexpr DWORD NO_SECTOR = 0xFFFFFFFF;

// ---- Sector window ----------------------------------------------------------

FRESULT fk_sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    DWORD s = fs->winsect;
    if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
    // A FAT sector goes to every copy, so the copies stay equal.
    if (s >= fs->fatbase && s - fs->fatbase < fs->fsize) {
        for (BYTE i = 1; i < fs->n_fats; i++) {
            s += fs->fsize;
            if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT fk_move_window(FATFS* fs, DWORD sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = fk_sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = NO_SECTOR;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes back the window, then the FSInfo hint (FAT32), then flushes the disk.
FRESULT fk_sync_fs(FATFS* fs) {
    FRESULT res = fk_sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sector) {
        memset(fs->win, 0, SS);
        st_dword(fs->win + FSI_LeadSig, FSI_LEAD);
        st_dword(fs->win + FSI_StrucSig, FSI_STRUC);
        st_dword(fs->win + FSI_Free_Count, fs->free_clust);
        DWORD nxt = fs->last_clust + 1;
        st_dword(fs->win + FSI_Nxt_Free, (nxt >= 2 && nxt < fs->n_fatent) ? nxt : 2);
        st_dword(fs->win + FSI_TrailSig, FSI_TRAIL);
        fs->winsect = fs->fsi_sector;
        fs->wflag = 1;
        res = fk_sync_window(fs);
        if (res != FR_OK) return res;
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

DWORD fk_clust2sect(const FATFS* fs, DWORD clst) {
    return fs->database + (clst - 2) * fs->csize;
}

// ---- Mounting ---------------------------------------------------------------

FRESULT fk_drive_prefix(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        if (p[0] - '0' >= _VOLUMES) return FR_INVALID_DRIVE;
        *path = p + 2;
    }
    return FR_OK;
}

static bool has_jump(const BYTE* b) { return b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8; }

// A boot sector with a plausible BPB: tells a volume boot record from a partition table.
static bool looks_like_vbr(const BYTE* b) {
    if (!has_jump(b)) return false;
    if (!memcmp(b + BS_FilSysType16, "FAT", 3) || !memcmp(b + BS_FilSysType32, "FAT32", 5)) return true;
    BYTE spc = b[BPB_SecPerClus];
    return ld_word(b + BPB_BytsPerSec) == SS && spc && !(spc & (spc - 1)) && ld_word(b + BPB_RsvdSecCnt) &&
           b[BPB_NumFATs] && b[BPB_NumFATs] <= 2;
}

static FRESULT read_fsinfo(FATFS* fs, DWORD sect) {
    FRESULT res = fk_move_window(fs, sect);
    if (res != FR_OK) return res;
    const BYTE* w = fs->win;
    if (ld_dword(w + FSI_LeadSig) != FSI_LEAD || ld_dword(w + FSI_StrucSig) != FSI_STRUC ||
        ld_dword(w + FSI_TrailSig) != FSI_TRAIL)
        return FR_OK;  // not an FSInfo sector: no hint, nothing written there
    fs->fsi_sector = sect;
    DWORD nfree = ld_dword(w + FSI_Free_Count), nxt = ld_dword(w + FSI_Nxt_Free);
    if (nfree <= fs->n_fatent - 2) fs->free_clust = nfree;
    if (nxt >= 2 && nxt < fs->n_fatent) fs->last_clust = nxt - 1;
    return FR_OK;
}

// Reads the boot sector at bsect and fills the volume fields.
static FRESULT parse_bpb(FATFS* fs, DWORD bsect) {
    const BYTE* b = fs->win;
    if (ld_word(b + BS_55AA) != BOOT_SIGNATURE || !has_jump(b)) return FR_NO_FILESYSTEM;
    if (ld_word(b + BPB_BytsPerSec) != SS) return FR_NO_FILESYSTEM;
    BYTE spc = b[BPB_SecPerClus];
    if (!spc || (spc & (spc - 1))) return FR_NO_FILESYSTEM;
    DWORD rsv = ld_word(b + BPB_RsvdSecCnt);
    BYTE nf = b[BPB_NumFATs];
    WORD nroot = ld_word(b + BPB_RootEntCnt);
    DWORD tot = ld_word(b + BPB_TotSec16);
    if (!tot) tot = ld_dword(b + BPB_TotSec32);
    DWORD fsz = ld_word(b + BPB_FATSz16);
    if (!fsz) fsz = ld_dword(b + BPB_FATSz32);
    if (!rsv || nf < 1 || nf > 2 || !fsz || (nroot % (SS / DIR_ENTRY))) return FR_NO_FILESYSTEM;
    uint64_t end = (uint64_t)bsect + tot;
    uint64_t sys = (uint64_t)rsv + (uint64_t)nf * fsz + nroot / (SS / DIR_ENTRY);
    if (end > 0xFFFFFFFFull || sys >= tot) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tot - sys) / spc);
    if (!nclst) return FR_NO_FILESYSTEM;
    BYTE type = nclst <= MAX_FAT12 ? FS_FAT12 : nclst <= MAX_FAT16 ? FS_FAT16 : FS_FAT32;
    if (type == FS_FAT32 && nclst > MAX_FAT32) return FR_NO_FILESYSTEM;
    if ((type == FS_FAT32) != (nroot == 0)) return FR_NO_FILESYSTEM;
    // The FAT must hold an entry for every cluster, or chains would run past it.
    uint64_t need = type == FS_FAT12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2
                  : type == FS_FAT16 ? (uint64_t)(nclst + 2) * 2 : (uint64_t)(nclst + 2) * 4;
    if ((need + SS - 1) / SS > fsz) return FR_NO_FILESYSTEM;

    fs->csize = spc;
    fs->n_fats = nf;
    fs->n_rootdir = nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fsz;
    fs->volbase = bsect;
    fs->fatbase = bsect + rsv;
    fs->database = (DWORD)(bsect + sys);
    fs->free_clust = 0xFFFFFFFF;
    fs->last_clust = 1;
    fs->fsi_sector = 0;
    if (type == FS_FAT32) {
        if (ld_word(b + BPB_FSVer) != 0) return FR_NO_FILESYSTEM;  // unknown FAT32 version
        DWORD root = ld_dword(b + BPB_RootClus);
        if (root < 2 || root >= fs->n_fatent) return FR_NO_FILESYSTEM;
        fs->dirbase = root;
        WORD fsi = ld_word(b + BPB_FSInfo);
        if (fsi >= 1 && fsi < rsv) {
            FRESULT res = read_fsinfo(fs, bsect + fsi);
            if (res != FR_OK) return res;
        }
    } else {
        fs->dirbase = fs->fatbase + nf * fsz;
    }
    fs->fs_type = type;
    return FR_OK;
}

static FRESULT find_volume(FATFS* fs) {
    fs->winsect = NO_SECTOR;
    fs->wflag = 0;
    FRESULT res = fk_move_window(fs, 0);
    if (res != FR_OK) return res;
    const BYTE* b = fs->win;
    if (ld_word(b + BS_55AA) != BOOT_SIGNATURE) return FR_NO_FILESYSTEM;
    if (looks_like_vbr(b)) return parse_bpb(fs, 0);
    const BYTE* pte = b + MBR_Table;  // first partition entry
    DWORD start = ld_dword(pte + PTE_StLba);
    if (pte[PTE_System] && start) {
        res = fk_move_window(fs, start);
        if (res != FR_OK) return res;
        return parse_bpb(fs, start);
    }
    return parse_bpb(fs, 0);
}

// Resolves the drive prefix of *path and makes sure the volume is mounted, mounting it
// from the disk when it is not (or the disk has been re-initialised since).
FRESULT fk_mount(const TCHAR** path, FATFS** rfs, bool write) {
    FRESULT res = fk_drive_prefix(path);
    if (res != FR_OK) return res;
    FATFS* fs = fk_vol;
    *rfs = fs;
    if (!fs) return FR_NOT_ENABLED;
    if (fs->fs_type) {
        DSTATUS st = disk_status(fs->drv);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->drv = 0;
    DSTATUS st = disk_initialize(fs->drv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    res = find_volume(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->id++;
    fs->cdir = 0;
    fs->fsi_flag = 0;
    fk_forget_in_use(fs);
    return FR_OK;
}

FRESULT f_mount(BYTE vol, FATFS* fs) {
    if (vol >= _VOLUMES) return FR_INVALID_DRIVE;
    if (fk_vol) fk_vol->fs_type = 0;
    fk_vol = fs;
    if (fs) fs->fs_type = 0;
    return FR_OK;
}

FRESULT f_chdrive(BYTE drv) {
    return drv < _VOLUMES ? FR_OK : FR_INVALID_DRIVE;
}

// ---- FAT entries ------------------------------------------------------------

// Raw entry of cluster clst. FR_INT_ERR for a cluster outside the volume, FR_DISK_ERR
// when the FAT could not be read.
FRESULT fk_get_fat(FATFS* fs, DWORD clst, DWORD* val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if (fk_move_window(fs, fs->fatbase + bc / SS) != FR_OK) return FR_DISK_ERR;
        UINT w = fs->win[bc % SS];
        bc++;
        if (fk_move_window(fs, fs->fatbase + bc / SS) != FR_OK) return FR_DISK_ERR;
        w |= (UINT)fs->win[bc % SS] << 8;
        *val = (clst & 1) ? w >> 4 : w & 0xFFF;
        return FR_OK;
    }
    case FS_FAT16:
        if (fk_move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return FR_DISK_ERR;
        *val = ld_word(fs->win + clst * 2 % SS);
        return FR_OK;
    default:
        if (fk_move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return FR_DISK_ERR;
        *val = ld_dword(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
        return FR_OK;
    }
}

bool fk_is_eoc(const FATFS* fs, DWORD val) {
    switch (fs->fs_type) {
    case FS_FAT12: return val >= 0xFF8;
    case FS_FAT16: return val >= 0xFFF8;
    default: return val >= 0x0FFFFFF8;
    }
}

FRESULT fk_put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        val &= 0xFFF;
        UINT bc = clst + clst / 2;
        res = fk_move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        BYTE* p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        fs->wflag = 1;
        bc++;
        res = fk_move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | (val >> 8));
        break;
    }
    case FS_FAT16:
        res = fk_move_window(fs, fs->fatbase + clst / (SS / 2));
        if (res != FR_OK) return res;
        st_word(fs->win + clst * 2 % SS, (WORD)val);
        break;
    default: {
        res = fk_move_window(fs, fs->fatbase + clst / (SS / 4));
        if (res != FR_OK) return res;
        BYTE* p = fs->win + clst * 4 % SS;
        st_dword(p, (ld_dword(p) & 0xF0000000) | (val & 0x0FFFFFFF));  // top bits are reserved
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

// Cluster after clst in its chain: *next = 0 at the end of the chain.
FRESULT fk_next_link(FATFS* fs, DWORD clst, DWORD* next) {
    DWORD v;
    FRESULT res = fk_get_fat(fs, clst, &v);
    if (res != FR_OK) return res;
    if (fk_is_eoc(fs, v)) {
        *next = 0;
        return FR_OK;
    }
    if (v < 2 || v >= fs->n_fatent) return FR_INT_ERR;  // free, reserved, bad or outside
    *next = v;
    return FR_OK;
}

// ---- Cluster chains ---------------------------------------------------------

// A FAT12 entry that spans two FAT sectors changes in two writes, the lower sector first;
// a cut between them leaves a value that is neither the old nor the new one.
static bool straddles(const FATFS* fs, DWORD clst) {
    return fs->fs_type == FS_FAT12 && (clst + clst / 2) % SS == SS - 1;
}

// Whether clst may be given ncl as its next cluster, so that a cut between any two writes
// leaves at worst a lost cluster. ncl's own entry must not span two sectors: a truncation
// ending a chain there would half-write the end mark over a link, which can then point
// into another chain. If clst's entry does (a chain of another writer), its half-written
// link (lower sector new, upper sector still holding the end mark) must still read as an
// end of chain.
static bool safe_link(const FATFS* fs, DWORD clst, DWORD ncl) {
    if (straddles(fs, ncl)) return false;
    if (!clst || !straddles(fs, clst)) return true;
    return (clst & 1) ? (ncl & 0xF) >= 8 : (ncl & 0xFF) >= 0xF8;
}

// First free cluster after hint, wrapping once round the volume, that safe_link allows
// after clst; any free one when none is allowed. *found = 0 when the volume is full.
FRESULT fk_find_free(FATFS* fs, DWORD hint, DWORD clst, DWORD* found) {
    *found = 0;
    if (fs->free_clust == 0) return FR_OK;
    DWORD c = (hint >= 2 && hint < fs->n_fatent) ? hint : 1;
    for (DWORD n = fs->n_fatent - 2; n; n--) {
        if (++c >= fs->n_fatent) c = 2;
        DWORD v;
        FRESULT res = fk_get_fat(fs, c, &v);
        if (res != FR_OK) return res;
        if (v != 0) continue;
        if (safe_link(fs, clst, c)) {
            *found = c;
            return FR_OK;
        }
        if (!*found) *found = c;
    }
    return FR_OK;
}

static FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    FRESULT res = fk_sync_window(fs);
    if (res != FR_OK) return res;
    memset(fs->win, 0, SS);
    fs->winsect = NO_SECTOR;
    DWORD s = fk_clust2sect(fs, clst);
    for (UINT i = 0; i < fs->csize; i++)
        if (disk_write(fs->drv, fs->win, s + i, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Next cluster of the chain after clst into *next, allocating one at its end; clst 0
// starts a new chain. *next = 0 when the volume is full.
// With zero, the new cluster is cleared on the disk before the FAT links it (directories).
FRESULT fk_create_chain(FATFS* fs, DWORD clst, DWORD* next, bool zero) {
    *next = 0;
    if (clst) {
        DWORD cs;
        FRESULT res = fk_get_fat(fs, clst, &cs);
        if (res != FR_OK) return res;
        if (!fk_is_eoc(fs, cs)) {
            if (cs < 2 || cs >= fs->n_fatent) return FR_INT_ERR;
            *next = cs;
            return FR_OK;
        }
    }
    if (fs->free_clust == 0) return FR_OK;
    DWORD ncl = 0;
    if (clst && clst + 1 < fs->n_fatent && safe_link(fs, clst, clst + 1)) {  // contiguous when possible
        DWORD v;
        FRESULT res = fk_get_fat(fs, clst + 1, &v);
        if (res != FR_OK) return res;
        if (v == 0) ncl = clst + 1;
    }
    if (!ncl) {
        FRESULT res = fk_find_free(fs, fs->last_clust, clst, &ncl);
        if (res != FR_OK || ncl == 0) return res;
    }
    // The FAT calls it free, yet an entry starts there: a damaged FAT. Nothing is written,
    // so the damage does not spread into the object that owns the cluster.
    if (fk_known_in_use(fs, ncl)) return FR_INT_ERR;
    if (zero && zero_cluster(fs, ncl) != FR_OK) return FR_DISK_ERR;
    if (fk_put_fat(fs, ncl, CL_EOC) != FR_OK) return FR_DISK_ERR;
    if (clst && fk_put_fat(fs, clst, ncl) != FR_OK) return FR_DISK_ERR;
    fs->last_clust = ncl;
    if (fs->free_clust != 0xFFFFFFFF) fs->free_clust--;
    fs->fsi_flag = 1;
    *next = ncl;
    return FR_OK;
}

// Frees the chain starting at clst. Stops at a free entry, so a looping chain ends too.
FRESULT fk_remove_chain(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    fk_forget_in_use(fs);  // the notes may name clusters that become free here
    for (DWORD n = fs->n_fatent; n; n--) {
        DWORD nxt;
        FRESULT res = fk_get_fat(fs, clst, &nxt);
        if (res != FR_OK) return res;
        if (nxt == 0) return FR_OK;
        res = fk_put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        if (fs->free_clust != 0xFFFFFFFF) {
            fs->free_clust++;
            if (fs->free_clust > fs->n_fatent - 2) fs->free_clust = 0xFFFFFFFF;
        }
        fs->fsi_flag = 1;
        if (fk_is_eoc(fs, nxt)) return FR_OK;
        if (nxt < 2 || nxt >= fs->n_fatent) return FR_INT_ERR;
        clst = nxt;
    }
    return FR_INT_ERR;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = fk_mount(&path, &fs, false);
    if (res != FR_OK) return res;
    if (fatfs) *fatfs = fs;
    if (fs->free_clust > fs->n_fatent - 2) {
        DWORD n = 0;
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            res = fk_get_fat(fs, c, &v);
            if (res != FR_OK) return res;
            if (v == 0) n++;
        }
        fs->free_clust = n;
        if (fs->fs_type == FS_FAT32) fs->fsi_flag = 1;
    }
    if (nclst) *nclst = fs->free_clust;
    return FR_OK;
}
