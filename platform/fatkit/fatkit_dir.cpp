// FAT kit: directory walking, 8.3 names in code page 932, path resolution.
#include "fatkit_int.h"
#include <string.h>

DWORD fk_norm_dir(const FATFS* fs, DWORD clst) {
    return (fs->fs_type == FS_FAT32 && clst == fs->dirbase) ? 0 : clst;
}

DWORD fk_ld_clust(const FATFS* fs, const BYTE* ent) {
    DWORD c = ld_word(ent + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) c |= (DWORD)ld_word(ent + DIR_FstClusHI) << 16;
    return c;
}

void fk_st_clust(BYTE* ent, DWORD clst) {
    st_word(ent + DIR_FstClusLO, (WORD)clst);
    st_word(ent + DIR_FstClusHI, (WORD)(clst >> 16));
}

// ---- Directory walking ------------------------------------------------------

FRESULT fk_dir_rewind(DIR* dj) {
    FATFS* fs = dj->fs;
    dj->index = 0;
    DWORD c = dj->sclust;
    if (c == 0) {  // fixed root area of FAT12/16
        dj->clust = 0;
        dj->sect = fs->dirbase;
        return FR_OK;
    }
    if (c < 2 || c >= fs->n_fatent) {
        dj->sect = 0;
        return FR_INT_ERR;
    }
    dj->clust = c;
    dj->sect = fk_clust2sect(fs, c);
    return FR_OK;
}

FRESULT fk_dir_open_cluster(DIR* dj, FATFS* fs, DWORD clst) {
    dj->fs = fs;
    dj->id = fs->id;
    clst = fk_norm_dir(fs, clst);
    dj->sclust = clst ? clst : (fs->fs_type == FS_FAT32 ? fs->dirbase : 0);
    return fk_dir_rewind(dj);
}

// Steps to the next entry; FR_NO_FILE past the end. With stretch a sub-directory grows by a
// cleared cluster (FR_DENIED when that is impossible).
FRESULT fk_dir_next(DIR* dj, bool stretch) {
    FATFS* fs = dj->fs;
    UINT i = (UINT)dj->index + 1;
    if (!dj->sect || i >= MAX_DIR_ENTRIES) {
        dj->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (i % (SS / DIR_ENTRY) == 0) {
        if (dj->clust == 0) {
            if (i >= fs->n_rootdir) {
                dj->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dj->sect++;
        } else if (((i / (SS / DIR_ENTRY)) & (fs->csize - 1)) == 0) {
            DWORD nxt;
            FRESULT res = fk_next_link(fs, dj->clust, &nxt);
            if (res != FR_OK) return res;
            if (!nxt) {
                if (!stretch) {
                    dj->sect = 0;
                    return FR_NO_FILE;
                }
                res = fk_create_chain(fs, dj->clust, &nxt, true);
                if (res != FR_OK) return res;
                if (nxt == 0) return FR_DENIED;
            }
            dj->clust = nxt;
            dj->sect = fk_clust2sect(fs, nxt);
        } else {
            dj->sect++;
        }
    }
    dj->index = (WORD)i;
    return FR_OK;
}

FRESULT fk_dir_seek(DIR* dj, WORD index) {
    FATFS* fs = dj->fs;
    FRESULT res = fk_dir_rewind(dj);
    if (res != FR_OK) return res;
    UINT sn = index / (SS / DIR_ENTRY);
    if (dj->clust == 0) {
        if (index >= fs->n_rootdir) return FR_INT_ERR;
        dj->sect += sn;
    } else {
        for (UINT n = sn / fs->csize; n; n--) {
            DWORD nxt;
            res = fk_next_link(fs, dj->clust, &nxt);
            if (res != FR_OK) return res;
            if (!nxt) return FR_INT_ERR;
            dj->clust = nxt;
        }
        dj->sect = fk_clust2sect(fs, dj->clust) + sn % fs->csize;
    }
    dj->index = index;
    return FR_OK;
}

BYTE* fk_dir_entry(DIR* dj) {
    if (!dj->sect || fk_move_window(dj->fs, dj->sect) != FR_OK) return nullptr;
    return dj->fs->win + (dj->index % (SS / DIR_ENTRY)) * DIR_ENTRY;
}

// Moves to the next entry that f_readdir reports (not deleted, no long-name part, no label).
FRESULT fk_dir_read(DIR* dj) {
    for (;;) {
        if (!dj->sect) return FR_NO_FILE;
        BYTE* e = fk_dir_entry(dj);
        if (!e) return FR_DISK_ERR;
        if (e[0] == 0) {
            dj->sect = 0;
            return FR_NO_FILE;
        }
        if (e[0] != DDEM && !(e[DIR_Attr] & AM_VOL)) {
            fk_note_in_use(dj->fs, e);
            return FR_OK;
        }
        FRESULT res = fk_dir_next(dj, false);
        if (res != FR_OK) return res;
    }
}

static BYTE sfn_sum(const BYTE* fn) {
    BYTE s = 0;
    for (UINT i = 0; i < 11; i++) s = (BYTE)(((s & 1) << 7) + (s >> 1) + fn[i]);
    return s;
}

// Finds the entry named fn and notes the long-name entries in front of it, which other
// systems wrote and which must go with it when it is renamed or deleted.
FRESULT fk_dir_find(DIR* dj, const BYTE* fn, WORD* lfn_index, BYTE* has_lfn) {
    FRESULT res = fk_dir_rewind(dj);
    if (res != FR_OK) return res;
    bool run = false;
    BYTE run_sum = 0;
    WORD run_start = 0;
    for (;;) {
        BYTE* e = fk_dir_entry(dj);
        if (!e) return FR_DISK_ERR;
        BYTE c = e[0], a = e[DIR_Attr] & AM_MASK;
        if (c == 0) {
            dj->sect = 0;
            return FR_NO_FILE;
        }
        if (c == DDEM) {
            run = false;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                run = true;
                run_start = dj->index;
                run_sum = e[13];
            } else if (!run || e[13] != run_sum) {
                run = false;
            }
        } else {
            if (!(a & AM_VOL)) fk_note_in_use(dj->fs, e);
            if (!(a & AM_VOL) && !memcmp(e, fn, 11)) {
                *has_lfn = run && sfn_sum(e) == run_sum;
                *lfn_index = run_start;
                return FR_OK;
            }
            run = false;
        }
        res = fk_dir_next(dj, false);
        if (res != FR_OK) return res;
    }
}

FRESULT fk_dir_alloc(DIR* dj) {
    FRESULT res = fk_dir_rewind(dj);
    if (res != FR_OK) return res;
    for (;;) {
        BYTE* e = fk_dir_entry(dj);
        if (!e) return FR_DISK_ERR;
        if (e[0] == DDEM || e[0] == 0) return FR_OK;
        res = fk_dir_next(dj, true);
        if (res != FR_OK) return res;
    }
}

// Marks the found entry and its long-name entries deleted (in the window; caller syncs).
FRESULT fk_dir_delete(DIR* dj, const FK_PATH* p) {
    WORD target = dj->index;
    if (p->has_lfn && p->lfn_index < target) {
        FRESULT res = fk_dir_seek(dj, p->lfn_index);
        if (res != FR_OK) return res;
    }
    for (;;) {
        BYTE* e = fk_dir_entry(dj);
        if (!e) return FR_DISK_ERR;
        e[0] = DDEM;
        dj->fs->wflag = 1;
        if (dj->index >= target) return FR_OK;
        FRESULT res = fk_dir_next(dj, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
}

FRESULT fk_dir_validate(DIR* dj) {
    if (!dj || !dj->fs || !dj->fs->fs_type || dj->id != dj->fs->id) return FR_INVALID_OBJECT;
    if (disk_status(dj->fs->drv) & STA_NOINIT) return FR_NOT_READY;
    return FR_OK;
}

// Parent of directory clst (0 = root), from its ".." entry.
FRESULT fk_find_dotdot(FATFS* fs, DWORD clst, DWORD* parent) {
    static const BYTE dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (!clst) {
        *parent = 0;
        return FR_OK;
    }
    DIR d;
    WORD li;
    BYTE hl;
    FRESULT res = fk_dir_open_cluster(&d, fs, clst);
    if (res == FR_OK) res = fk_dir_find(&d, dotdot, &li, &hl);
    if (res == FR_NO_FILE) return FR_INT_ERR;
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&d);
    if (!e) return FR_DISK_ERR;
    *parent = fk_norm_dir(fs, fk_ld_clust(fs, e));
    return FR_OK;
}

// ---- Names ------------------------------------------------------------------

static bool is_sep(BYTE c) { return c == '/' || c == '\\'; }

// Characters a short name cannot hold (besides control characters, blank and '.')
static const char BAD_CHARS[] = "\"*+,/:;<=>?[\\]|";

// Takes one path segment into fn as a stored 8.3 name and moves *path past it and its
// separators. dot: 1 for ".", 2 for "..", else 0.
FRESULT fk_make_name(const TCHAR** path, BYTE* fn, BYTE* dot) {
    const BYTE* p = (const BYTE*)*path;
    memset(fn, ' ', 11);
    *dot = 0;
    if (p[0] == '.') {
        UINT n = p[1] == '.' ? 2 : 1;
        if (!p[n] || is_sep(p[n])) {
            fn[0] = '.';
            if (n == 2) fn[1] = '.';
            *dot = (BYTE)n;
            p += n;
            while (is_sep(*p)) p++;
            *path = (const TCHAR*)p;
            return FR_OK;
        }
    }
    UINT i = 0, ni = 8;
    for (;;) {
        BYTE c = *p;
        if (!c || is_sep(c)) break;
        p++;
        if (c == '.') {
            if (ni == 11 || i == 0) return FR_INVALID_NAME;
            i = 8;
            ni = 11;
            continue;
        }
        if (is_lead(c)) {  // a double-byte character stays as it is, trail byte included
            BYTE d = *p;
            if (!is_trail(d) || i + 2 > ni) return FR_INVALID_NAME;
            p++;
            fn[i++] = c;
            fn[i++] = d;
            continue;
        }
        if (c <= ' ' || c == 0x7F || strchr(BAD_CHARS, c) || (c >= 0x80 && (c < 0xA1 || c > 0xDF)))
            return FR_INVALID_NAME;
        if (i >= ni) return FR_INVALID_NAME;
        if (c >= 'a' && c <= 'z') c -= 0x20;
        fn[i++] = c;
    }
    if (fn[0] == ' ') return FR_INVALID_NAME;
    if (fn[0] == DDEM) fn[0] = NAME_E5;
    while (is_sep(*p)) p++;
    *path = (const TCHAR*)p;
    return FR_OK;
}

void fk_name_text(const BYTE* fn, TCHAR* out) {
    UINT j = 0, n = 8, e = 3;
    while (n && fn[n - 1] == ' ') n--;
    for (UINT i = 0; i < n; i++) out[j++] = (TCHAR)((i == 0 && fn[0] == NAME_E5) ? DDEM : fn[i]);
    while (e && fn[8 + e - 1] == ' ') e--;
    if (e) {
        out[j++] = '.';
        for (UINT i = 0; i < e; i++) out[j++] = (TCHAR)fn[8 + i];
    }
    out[j] = 0;
}

void fk_get_fileinfo(const BYTE* ent, FILINFO* fno) {
    fk_name_text(ent, fno->fname);
    fno->fattrib = ent[DIR_Attr];
    fno->fsize = ld_dword(ent + DIR_FileSize);
    fno->fdate = ld_word(ent + DIR_WrtDate);
    fno->ftime = ld_word(ent + DIR_WrtTime);
}

// ---- Paths ------------------------------------------------------------------

// Walks path (drive prefix already taken) from the root or the current directory.
// Found: p->dj sits on the entry. Not found: FR_NO_FILE for the last segment (p->dj is
// its directory), FR_NO_PATH for an earlier one. A path ending in a directory without an
// entry of its own (root, ".", "..", empty) gives nodir with that directory in p->obj.
FRESULT fk_follow_path(FK_PATH* p, FATFS* fs, const TCHAR* path) {
    DWORD cur = fs->cdir;
    if (is_sep((BYTE)*path)) {
        while (is_sep((BYTE)*path)) path++;
        cur = 0;
    }
    p->has_lfn = 0;
    p->lfn_index = 0;
    p->nodir = 1;
    p->obj = cur;
    FRESULT res = fk_dir_open_cluster(&p->dj, fs, cur);
    if (res != FR_OK) return res;
    while (*path) {
        BYTE dot;
        res = fk_make_name(&path, p->fn, &dot);
        if (res != FR_OK) return res;
        bool last = !*path;
        if (dot) {
            if (dot == 2) {
                res = fk_find_dotdot(fs, cur, &cur);
                if (res == FR_OK) res = fk_dir_open_cluster(&p->dj, fs, cur);
                if (res != FR_OK) return res;
            }
            continue;
        }
        res = fk_dir_find(&p->dj, p->fn, &p->lfn_index, &p->has_lfn);
        if (res == FR_NO_FILE) return last ? FR_NO_FILE : FR_NO_PATH;
        if (res != FR_OK) return res;
        if (last) {
            p->nodir = 0;
            return FR_OK;
        }
        BYTE* e = fk_dir_entry(&p->dj);
        if (!e) return FR_DISK_ERR;
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        cur = fk_norm_dir(fs, fk_ld_clust(fs, e));
        res = fk_dir_open_cluster(&p->dj, fs, cur);
        if (res != FR_OK) return res;
    }
    p->obj = cur;
    return FR_OK;
}
