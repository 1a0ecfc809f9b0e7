// FAT kit: directory objects, names and attributes, the current directory, labels.
#include "fatkit_int.h"
#include <string.h>

// Mounts for a path and resolves it to an object that has a directory entry.
static FRESULT find_object(const TCHAR* path, bool write, FATFS** fs, FK_PATH* p) {
    FRESULT res = fk_mount(&path, fs, write);
    if (res != FR_OK) return res;
    res = fk_follow_path(p, *fs, path);
    if (res == FR_OK && p->nodir) res = FR_INVALID_NAME;
    return res;
}

// Start cluster of the directory a resolved path names (0 = root); FR_NO_PATH for a file.
static FRESULT dir_of(FATFS* fs, FK_PATH* p, DWORD* clst) {
    if (p->nodir) {
        *clst = p->obj;
        return FR_OK;
    }
    BYTE* e = fk_dir_entry(&p->dj);
    if (!e) return FR_DISK_ERR;
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    *clst = fk_norm_dir(fs, fk_ld_clust(fs, e));
    return FR_OK;
}

// The volume and first cluster of the directory that path names (0: a FAT12/16 root).
static FRESULT find_dir(const TCHAR* path, FATFS** fs, DWORD* cl) {
    FRESULT res = fk_mount(&path, fs, false);
    if (res != FR_OK) return res;
    FK_PATH p;
    res = fk_follow_path(&p, *fs, path);
    if (res == FR_OK) res = dir_of(*fs, &p, cl);
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    dp->fs = nullptr;
    FATFS* fs;
    DWORD cl = 0;
    FRESULT res = find_dir(path, &fs, &cl);
    if (res == FR_OK) res = fk_dir_open_cluster(dp, fs, cl);
    if (res != FR_OK) dp->fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FRESULT res = fk_dir_validate(dp);
    if (res != FR_OK) return res;
    if (!fno) return fk_dir_rewind(dp);
    res = fk_dir_read(dp);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(dp);
    if (!e) return FR_DISK_ERR;
    fk_get_fileinfo(e, fno);
    res = fk_dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FK_PATH p;
    FRESULT res = find_object(path, false, &fs, &p);
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    if (fno) fk_get_fileinfo(e, fno);
    return FR_OK;
}

// A directory is empty when it holds nothing but its dot entries.
static FRESULT check_empty(FATFS* fs, DWORD clst) {
    DIR d;
    FRESULT res = fk_dir_open_cluster(&d, fs, clst);
    while (res == FR_OK) {
        res = fk_dir_read(&d);
        if (res == FR_NO_FILE) return FR_OK;
        if (res != FR_OK) return res;
        BYTE* e = fk_dir_entry(&d);
        if (!e) return FR_DISK_ERR;
        if (e[0] != '.') return FR_DENIED;
        res = fk_dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FK_PATH p;
    FRESULT res = find_object(path, true, &fs, &p);
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
    DWORD cl = fk_ld_clust(fs, e);
    if (e[DIR_Attr] & AM_DIR) {
        DWORD dcl = fk_norm_dir(fs, cl);
        if (dcl == 0) return FR_INT_ERR;  // an entry pointing at the root
        if (dcl == fs->cdir) return FR_DENIED;
        res = check_empty(fs, dcl);
        if (res != FR_OK) return res;
    }
    // The entry leaves the disk before its clusters are freed: a cut in between leaves
    // lost clusters only.
    res = fk_dir_delete(&p.dj, &p);
    if (res == FR_OK) res = fk_sync_window(fs);
    if (res == FR_OK && cl) res = fk_remove_chain(fs, cl);
    if (res == FR_OK) res = fk_sync_fs(fs);
    return res;
}

static void set_dot(BYTE* e, const char* name, DWORD clst, DWORD tm) {
    memset(e, 0, DIR_ENTRY);
    memset(e, ' ', 11);
    memcpy(e, name, strlen(name));
    e[DIR_Attr] = AM_DIR;
    st_dword(e + DIR_CrtTime, tm);
    st_dword(e + DIR_WrtTime, tm);
    st_word(e + DIR_LstAccDate, (WORD)(tm >> 16));
    fk_st_clust(e, clst);
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = fk_mount(&path, &fs, true);
    if (res != FR_OK) return res;
    FK_PATH p;
    res = fk_follow_path(&p, fs, path);
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    res = fk_dir_alloc(&p.dj);  // may grow the parent first
    if (res != FR_OK) return res;
    DWORD parent = fk_norm_dir(fs, p.dj.sclust), tm = get_fattime();
    // New cluster: cleared, then linked, then its dot entries, then the parent's entry.
    DWORD dcl;
    res = fk_create_chain(fs, 0, &dcl, true);
    if (res != FR_OK) return res;
    if (dcl == 0) return FR_DENIED;
    res = fk_move_window(fs, fk_clust2sect(fs, dcl));
    if (res != FR_OK) return res;
    set_dot(fs->win, ".", dcl, tm);
    set_dot(fs->win + DIR_ENTRY, "..", parent, tm);
    fs->wflag = 1;
    BYTE* e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    set_dot(e, "", dcl, tm);
    memcpy(e, p.fn, 11);
    fs->wflag = 1;
    return fk_sync_fs(fs);
}

FRESULT f_chmod(const TCHAR* path, BYTE value, BYTE mask) {
    FATFS* fs;
    FK_PATH p;
    FRESULT res = find_object(path, true, &fs, &p);
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
    e[DIR_Attr] = (BYTE)((value & mask) | (e[DIR_Attr] & ~mask));
    fs->wflag = 1;
    return fk_sync_fs(fs);
}

FRESULT f_utime(const TCHAR* path, const FILINFO* fno) {
    FATFS* fs;
    FK_PATH p;
    FRESULT res = find_object(path, true, &fs, &p);
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    st_word(e + DIR_WrtTime, fno->ftime);
    st_word(e + DIR_WrtDate, fno->fdate);
    fs->wflag = 1;
    return fk_sync_fs(fs);
}

// Whether directory dir is clst or lies below it (walking up through the ".." entries).
static FRESULT is_within(FATFS* fs, DWORD dir, DWORD clst, bool* within) {
    *within = false;
    for (DWORD n = fs->n_fatent; dir && n; n--) {
        if (dir == clst) {
            *within = true;
            return FR_OK;
        }
        FRESULT res = fk_find_dotdot(fs, dir, &dir);
        if (res != FR_OK) return res;
    }
    return dir ? FR_INT_ERR : FR_OK;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs;
    FK_PATH po, pn;
    FRESULT res = find_object(path_old, true, &fs, &po);
    if (res != FR_OK) return res;
    BYTE* e = fk_dir_entry(&po.dj);
    if (!e) return FR_DISK_ERR;
    BYTE saved[DIR_ENTRY];
    memcpy(saved, e, DIR_ENTRY);
    saved[DIR_NTres] &= (BYTE)~0x18;  // lower-case flags belong to the old name
    res = fk_drive_prefix(&path_new);
    if (res == FR_OK) res = fk_follow_path(&pn, fs, path_new);
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;

    if (pn.dj.sclust == po.dj.sclust) {
        // Same directory: the name changes in place, in one sector write. Long-name
        // parts of the old name go first (a cut then leaves the old short name).
        if (po.has_lfn) {
            DIR d = po.dj;
            res = fk_dir_seek(&d, po.lfn_index);
            while (res == FR_OK && d.index < po.dj.index) {
                BYTE* le = fk_dir_entry(&d);
                if (!le) return FR_DISK_ERR;
                le[0] = DDEM;
                fs->wflag = 1;
                res = fk_dir_next(&d, false);
            }
            if (res != FR_OK) return res;
        }
        e = fk_dir_entry(&po.dj);
        if (!e) return FR_DISK_ERR;
        memcpy(e, pn.fn, 11);
        e[DIR_NTres] = saved[DIR_NTres];
        fs->wflag = 1;
        return fk_sync_fs(fs);
    }

    // Into another directory. A directory may not move into itself or below itself.
    bool is_dir = saved[DIR_Attr] & AM_DIR;
    DWORD dcl = fk_norm_dir(fs, fk_ld_clust(fs, saved));
    DWORD parent = fk_norm_dir(fs, pn.dj.sclust);
    if (is_dir) {
        bool within;
        if (dcl == 0) return FR_INT_ERR;
        res = is_within(fs, parent, dcl, &within);
        if (res != FR_OK) return res;
        if (within) return FR_DENIED;
    }
    res = fk_dir_alloc(&pn.dj);
    if (res != FR_OK) return res;
    // The old entry leaves the disk before the new one is written: a cut in between
    // leaves lost clusters, never two entries sharing one chain.
    res = fk_dir_delete(&po.dj, &po);
    if (res == FR_OK) res = fk_sync_window(fs);
    if (res != FR_OK) return res;
    e = fk_dir_entry(&pn.dj);
    if (!e) return FR_DISK_ERR;
    memcpy(e, pn.fn, 11);
    memcpy(e + 11, saved + 11, DIR_ENTRY - 11);
    fs->wflag = 1;
    if (is_dir) {  // its ".." follows it
        res = fk_sync_window(fs);
        DIR d;
        if (res == FR_OK) res = fk_dir_open_cluster(&d, fs, dcl);
        for (int i = 0; res == FR_OK && i < 2; i++) {
            BYTE* de = fk_dir_entry(&d);
            if (!de) return FR_DISK_ERR;
            if (!memcmp(de, "..         ", 11)) {
                fk_st_clust(de, parent);
                fs->wflag = 1;
                break;
            }
            res = fk_dir_next(&d, false);
        }
        if (res == FR_NO_FILE) res = FR_OK;
        if (res != FR_OK) return res;
    }
    return fk_sync_fs(fs);
}

FRESULT f_chdir(const TCHAR* path) {
    FATFS* fs;
    DWORD cl = 0;
    FRESULT res = find_dir(path, &fs, &cl);
    if (res == FR_OK) fs->cdir = cl;
    return res;
}

// Name of sub-directory clst inside directory parent.
static FRESULT name_in_parent(FATFS* fs, DWORD parent, DWORD clst, TCHAR* name) {
    DIR d;
    FRESULT res = fk_dir_open_cluster(&d, fs, parent);
    while (res == FR_OK) {
        res = fk_dir_read(&d);
        if (res != FR_OK) break;
        BYTE* e = fk_dir_entry(&d);
        if (!e) return FR_DISK_ERR;
        if ((e[DIR_Attr] & AM_DIR) && e[0] != '.' && fk_norm_dir(fs, fk_ld_clust(fs, e)) == clst) {
            fk_name_text(e, name);
            return FR_OK;
        }
        res = fk_dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(TCHAR* buff, UINT len) {
    const TCHAR* path = "";
    FATFS* fs;
    FRESULT res = fk_mount(&path, &fs, false);
    if (res != FR_OK) return res;
    if (!buff || len < 4) return FR_NOT_ENOUGH_CORE;
    // Names are gathered from the current directory upwards, right to left at the end
    // of buff, then moved behind the drive prefix.
    UINT i = len - 1;
    buff[i] = 0;
    DWORD cl = fs->cdir;
    for (DWORD n = fs->n_fatent; cl; n--) {
        if (!n) return FR_INT_ERR;
        DWORD parent;
        TCHAR name[13];
        res = fk_find_dotdot(fs, cl, &parent);
        if (res == FR_OK) res = name_in_parent(fs, parent, cl, name);
        if (res != FR_OK) return res;
        UINT nl = (UINT)strlen(name);
        if (i < nl + 1 + 2) return FR_NOT_ENOUGH_CORE;
        i -= nl;
        memcpy(buff + i, name, nl);
        buff[--i] = '/';
        cl = parent;
    }
    buff[0] = '0';
    buff[1] = ':';
    if (i == len - 1) {
        buff[2] = '/';
        buff[3] = 0;
    } else {
        memmove(buff + 2, buff + i, len - i);
    }
    return FR_OK;
}

// ---- Volume label -----------------------------------------------------------

// Finds the label entry of the root directory: FR_OK with d on it, FR_NO_FILE if none.
static FRESULT find_label(FATFS* fs, DIR* d) {
    FRESULT res = fk_dir_open_cluster(d, fs, 0);
    while (res == FR_OK) {
        BYTE* e = fk_dir_entry(d);
        if (!e) return FR_DISK_ERR;
        if (e[0] == 0) return FR_NO_FILE;
        if (e[0] != DDEM && (e[DIR_Attr] & (AM_MASK & ~AM_ARC)) == AM_VOL) return FR_OK;
        res = fk_dir_next(d, false);
    }
    return res;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* sn) {
    FATFS* fs;
    FRESULT res = fk_mount(&path, &fs, false);
    if (res != FR_OK) return res;
    if (label) {
        DIR d;
        label[0] = 0;
        res = find_label(fs, &d);
        if (res == FR_OK) {
            BYTE* e = fk_dir_entry(&d);
            if (!e) return FR_DISK_ERR;
            UINT n = 11;
            while (n && e[n - 1] == ' ') n--;
            for (UINT i = 0; i < n; i++) label[i] = (TCHAR)((i == 0 && e[0] == NAME_E5) ? DDEM : e[i]);
            label[n] = 0;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if (sn) {
        res = fk_move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        *sn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

// Characters a label cannot hold (besides control characters); blanks are allowed inside.
static const char LABEL_BAD[] = "\"*+,./:;<=>?[\\]|";

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = fk_mount(&label, &fs, true);
    if (res != FR_OK) return res;
    BYTE lab[11];
    memset(lab, ' ', 11);
    const BYTE* p = (const BYTE*)label;
    UINT i = 0;
    for (BYTE c; (c = *p++) != 0;) {
        if (is_lead(c)) {
            if (!is_trail(*p) || i + 2 > 11) return FR_INVALID_NAME;
            lab[i++] = c;
            lab[i++] = *p++;
            continue;
        }
        if (c < ' ' || c == 0x7F || strchr(LABEL_BAD, c) || (c >= 0x80 && (c < 0xA1 || c > 0xDF)) ||
            i >= 11)
            return FR_INVALID_NAME;
        if (c >= 'a' && c <= 'z') c -= 0x20;
        lab[i++] = c;
    }
    bool empty = true;
    for (BYTE c : lab) empty &= c == ' ';
    if (lab[0] == DDEM) lab[0] = NAME_E5;
    DIR d;
    res = find_label(fs, &d);
    if (res == FR_NO_FILE) {
        if (empty) return FR_OK;
        res = fk_dir_open_cluster(&d, fs, 0);
        if (res == FR_OK) res = fk_dir_alloc(&d);
        if (res != FR_OK) return res;
        BYTE* e = fk_dir_entry(&d);
        if (!e) return FR_DISK_ERR;
        memset(e, 0, DIR_ENTRY);
        e[DIR_Attr] = AM_VOL;
    } else if (res != FR_OK) {
        return res;
    }
    BYTE* e = fk_dir_entry(&d);
    if (!e) return FR_DISK_ERR;
    if (empty) {
        e[0] = DDEM;
    } else {
        memcpy(e, lab, 11);
        DWORD tm = get_fattime();
        st_dword(e + DIR_WrtTime, tm);
    }
    fs->wflag = 1;
    res = fk_sync_window(fs);
    if (res != FR_OK) return res;
    // The boot sector carries a copy of the label, which checkers compare with the entry.
    res = fk_move_window(fs, fs->volbase);
    if (res != FR_OK) return res;
    bool f32 = fs->fs_type == FS_FAT32;
    if (fs->win[f32 ? 66 : 38] == 0x29) {
        memcpy(fs->win + (f32 ? 71 : 43), empty ? (const BYTE*)"NO NAME    " : lab, 11);
        fs->wflag = 1;
        res = fk_sync_window(fs);
        WORD bk = ld_word(fs->win + 50);
        if (res == FR_OK && f32 && bk && fs->volbase + bk < fs->fatbase &&
            disk_write(fs->drv, fs->win, fs->volbase + bk, 1) != RES_OK)
            res = FR_DISK_ERR;
        if (res != FR_OK) return res;
    }
    return fk_sync_fs(fs);
}
