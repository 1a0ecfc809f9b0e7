// FAT kit: files. Whole sectors move straight between the caller's buffer and the disk,
// one disk call per contiguous run; only partial sectors go through the file's buffer.
#include "fatkit_int.h"
#include <string.h>

constexpr UINT MAX_RUN = 255;  // sectors per disk call

static FRESULT validate(FIL* fp) {
    if (!fp || !fp->fs || !fp->fs->fs_type || fp->id != fp->fs->id) return FR_INVALID_OBJECT;
    if (disk_status(fp->fs->drv) & STA_NOINIT) return FR_NOT_READY;
    return FR_OK;
}

static DWORD cluster_bytes(const FATFS* fs) { return (DWORD)fs->csize * SS; }

static bool valid_cluster(const FATFS* fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }

// Cluster that holds byte fptr, at a cluster boundary. With stretch the chain grows;
// *c = 0 then means the volume is full.
static FRESULT next_cluster(FIL* fp, bool stretch, DWORD* c) {
    FATFS* fs = fp->fs;
    DWORD n;
    if (fp->fptr == 0) {
        n = fp->sclust;
        if (n == 0) {
            if (!stretch) return FR_INT_ERR;
            FRESULT res = fk_create_chain(fs, 0, &n);
            if (res != FR_OK) return res;
            if (n == 0) {
                *c = 0;
                return FR_OK;
            }
            fp->sclust = n;
            fp->flag |= FA__WRITTEN;
        }
    } else if (stretch) {
        FRESULT res = fk_create_chain(fs, fp->clust, &n);
        if (res != FR_OK) return res;
        if (n == 0) {
            *c = 0;
            return FR_OK;
        }
    } else {
        FRESULT res = fk_next_link(fs, fp->clust, &n);
        if (res != FR_OK) return res;
        if (!n) return FR_INT_ERR;  // chain shorter than the file
    }
    if (!valid_cluster(fs, n)) return FR_INT_ERR;  // a start cluster outside the volume
    if (fp->fptr && n == fp->sclust) return FR_INT_ERR;  // the chain loops back to its start
    *c = n;
    return FR_OK;
}

// Sectors of a run of at most cc whole sectors starting at sector csect of fp->clust,
// going on into the following clusters while they are contiguous (allocating them when
// writing). fp->clust ends at the cluster of the run's last sector.
static UINT run_length(FIL* fp, UINT csect, UINT cc, bool write) {
    FATFS* fs = fp->fs;
    if (cc > MAX_RUN) cc = MAX_RUN;
    UINT n = fs->csize - csect;
    while (n < cc) {
        DWORD nxt;
        FRESULT res = write ? fk_create_chain(fs, fp->clust, &nxt)
                            : fk_next_link(fs, fp->clust, &nxt);
        if (res != FR_OK) break;
        // Not contiguous, or looping back to the start: the next step reports an error.
        if (nxt != fp->clust + 1 || nxt == fp->sclust) break;
        fp->clust = nxt;
        n += fs->csize;
    }
    return n < cc ? n : cc;
}

static FRESULT flush_buf(FIL* fp) {
    if (!(fp->flag & FA__DIRTY)) return FR_OK;
    if (disk_write(fp->fs->drv, fp->buf, fp->dsect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag &= (BYTE)~FA__DIRTY;
    return FR_OK;
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW;
    FATFS* fs;
    FRESULT res = fk_mount(&path, &fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) return res;
    FK_PATH p;
    res = fk_follow_path(&p, fs, path);
    if (res == FR_OK && p.nodir) res = FR_INVALID_NAME;
    BYTE* e;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = fk_dir_alloc(&p.dj);
            if (res != FR_OK) return res;
            e = fk_dir_entry(&p.dj);
            if (!e) return FR_DISK_ERR;
            DWORD tm = get_fattime();
            memset(e, 0, DIR_ENTRY);
            memcpy(e, p.fn, 11);
            e[DIR_Attr] = AM_ARC;
            st_dword(e + DIR_CrtTime, tm);
            st_dword(e + DIR_WrtTime, tm);
            st_word(e + DIR_LstAccDate, (WORD)(tm >> 16));
            fs->wflag = 1;
            mode |= FA__WRITTEN;
        } else if (res == FR_OK) {
            e = fk_dir_entry(&p.dj);
            if (!e) return FR_DISK_ERR;
            if ((e[DIR_Attr] & AM_DIR) ||
                ((e[DIR_Attr] & AM_RDO) && (mode & (FA_WRITE | FA_CREATE_ALWAYS))))
                return FR_DENIED;
            if (mode & FA_CREATE_NEW) return FR_EXIST;
            if (mode & FA_CREATE_ALWAYS) {
                // The entry keeps the old contents until the first sync writes the new
                // size and chain in its place; the old chain is freed after that. A cut
                // leaves the old file or the new one, and at worst lost clusters.
                mode |= FA__WRITTEN | FA__REPLACE;
            }
        } else {
            return res;
        }
    } else {
        if (res != FR_OK) return res;
        e = fk_dir_entry(&p.dj);
        if (!e) return FR_DISK_ERR;
        if (e[DIR_Attr] & AM_DIR) return FR_NO_FILE;
        if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) return FR_DENIED;
    }
    e = fk_dir_entry(&p.dj);
    if (!e) return FR_DISK_ERR;
    fp->sclust = fk_ld_clust(fs, e);
    fp->fsize = ld_dword(e + DIR_FileSize);
    fp->oclust = 0;
    if (mode & FA__REPLACE) {
        fp->oclust = fp->sclust;
        fp->sclust = 0;
        fp->fsize = 0;
    }
    // A size beyond what the volume could hold means a broken entry.
    if ((uint64_t)fp->fsize > (uint64_t)(fs->n_fatent - 2) * cluster_bytes(fs)) return FR_INT_ERR;
    fp->dir_sect = p.dj.sect;
    fp->dir_ofs = (WORD)((p.dj.index % (SS / DIR_ENTRY)) * DIR_ENTRY);
    fp->flag = mode;
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->dsect = 0;
    fp->id = fs->id;
    fp->fs = fs;
    return FR_OK;
}

static FRESULT read_file(FIL* fp, void* buff, UINT btr, UINT* br) {
    UINT dummy;
    if (!br) br = &dummy;
    *br = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FATFS* fs = fp->fs;
    DWORD remain = fp->fsize - fp->fptr;
    if (fp->fptr > fp->fsize) remain = 0;
    if (btr > remain) btr = remain;
    BYTE* rb = (BYTE*)buff;
    while (btr) {
        if (fp->fptr % cluster_bytes(fs) == 0) {
            DWORD c;
            res = next_cluster(fp, false, &c);
            if (res != FR_OK) return res;
            fp->clust = c;
        }
        UINT csect = (fp->fptr / SS) & (fs->csize - 1);
        DWORD sect = fk_clust2sect(fs, fp->clust) + csect;
        UINT so = fp->fptr % SS, n;
        if (so == 0 && btr >= SS) {
            UINT cnt = run_length(fp, csect, btr / SS, false);
            if (disk_read(fs->drv, rb, sect, (BYTE)cnt) != RES_OK) return FR_DISK_ERR;
            // The file's buffer may hold newer data than the disk for one of these sectors.
            if ((fp->flag & FA__DIRTY) && fp->dsect - sect < cnt)
                memcpy(rb + (fp->dsect - sect) * SS, fp->buf, SS);
            n = cnt * SS;
        } else {
            if (fp->dsect != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) return res;
                if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) return FR_DISK_ERR;
                fp->dsect = sect;
            }
            n = SS - so;
            if (n > btr) n = btr;
            memcpy(rb, fp->buf + so, n);
        }
        rb += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

static FRESULT write_file(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    UINT dummy;
    if (!bw) bw = &dummy;
    *bw = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    FATFS* fs = fp->fs;
    if (btw > 0xFFFFFFFF - fp->fptr) btw = 0xFFFFFFFF - fp->fptr;  // largest FAT file
    const BYTE* wb = (const BYTE*)buff;
    while (btw) {
        if (fp->fptr % cluster_bytes(fs) == 0) {
            DWORD c;
            res = next_cluster(fp, true, &c);
            if (res != FR_OK) break;
            if (!c) break;  // volume full: a short write
            fp->clust = c;
        }
        UINT csect = (fp->fptr / SS) & (fs->csize - 1);
        DWORD sect = fk_clust2sect(fs, fp->clust) + csect;
        UINT so = fp->fptr % SS, n;
        if (so == 0 && btw >= SS) {
            UINT cnt = run_length(fp, csect, btw / SS, true);
            if (disk_write(fs->drv, wb, sect, (BYTE)cnt) != RES_OK) {
                res = FR_DISK_ERR;
                break;
            }
            if (fp->dsect - sect < cnt) {  // the buffered copy of that sector is now stale
                memcpy(fp->buf, wb + (fp->dsect - sect) * SS, SS);
                fp->flag &= (BYTE)~FA__DIRTY;
            }
            n = cnt * SS;
        } else {
            if (fp->dsect != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) break;
                if (fp->fptr - so < fp->fsize) {
                    if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                        res = FR_DISK_ERR;
                        break;
                    }
                } else {
                    memset(fp->buf, 0, SS);  // past the end: nothing to keep
                }
                fp->dsect = sect;
            }
            n = SS - so;
            if (n > btw) n = btw;
            memcpy(fp->buf + so, wb, n);
            fp->flag |= FA__DIRTY;
        }
        wb += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
        fp->flag |= FA__WRITTEN;
    }
    return res;
}

// Writes back the file: its data, then the FAT, then its directory entry.
static FRESULT sync_file(FIL* fp) {
    if (!(fp->flag & FA__WRITTEN)) return FR_OK;
    FATFS* fs = fp->fs;
    FRESULT res = flush_buf(fp);
    if (res == FR_OK) res = fk_sync_window(fs);
    if (res == FR_OK) res = fk_move_window(fs, fp->dir_sect);
    if (res != FR_OK) return res;
    BYTE* e = fs->win + fp->dir_ofs;
    DWORD tm = get_fattime();
    if (fp->flag & FA__REPLACE) st_dword(e + DIR_CrtTime, tm);
    e[DIR_Attr] |= AM_ARC;
    fk_st_clust(e, fp->sclust);
    st_dword(e + DIR_FileSize, fp->fsize);
    st_dword(e + DIR_WrtTime, tm);
    st_word(e + DIR_LstAccDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    res = fk_sync_fs(fs);
    if (res == FR_OK && (fp->flag & FA__REPLACE)) {  // the entry no longer points at it
        if (fp->oclust) res = fk_remove_chain(fs, fp->oclust);
        if (res == FR_OK) res = fk_sync_fs(fs);
        if (res == FR_OK) fp->flag &= (BYTE)~FA__REPLACE;
    }
    if (res == FR_OK) fp->flag &= (BYTE)~FA__WRITTEN;
    return res;
}

FRESULT f_sync(FIL* fp) {
    FRESULT res = validate(fp);
    return res == FR_OK ? sync_file(fp) : res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) fp->fs = nullptr;
    return res;
}

static FRESULT seek_file(FIL* fp, DWORD ofs) {
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    FATFS* fs = fp->fs;
    bool wr = fp->flag & FA_WRITE;
    if (ofs > fp->fsize && !wr) ofs = fp->fsize;  // a read-only file stops at its end
    DWORD ifptr = fp->fptr, bcs = cluster_bytes(fs);
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = 0;
        return FR_OK;
    }
    DWORD base, c;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {  // forward from the current cluster
        base = (ifptr - 1) / bcs * bcs;
        c = fp->clust;
    } else {
        base = 0;
        c = fp->sclust;
        if (c == 0) {
            if (!wr) return FR_INT_ERR;
            res = fk_create_chain(fs, 0, &c);
            if (res != FR_OK) return res;
            if (c == 0) {  // volume full: the pointer stays at 0
                fp->fptr = 0;
                fp->clust = 0;
                return FR_OK;
            }
            fp->sclust = c;
            fp->flag |= FA__WRITTEN;
        } else if (!valid_cluster(fs, c)) {
            return FR_INT_ERR;
        }
    }
    while (ofs - base > bcs) {
        DWORD n;
        if (wr) {
            res = fk_create_chain(fs, c, &n);  // follows the chain, growing it past its end
            if (res != FR_OK) return res;
            if (n == 0) {  // volume full: stop at what could be allocated
                ofs = base + bcs;
                break;
            }
        } else {
            res = fk_next_link(fs, c, &n);
            if (res != FR_OK) return res;
            if (!n) return FR_INT_ERR;
        }
        if (n == fp->sclust) return FR_INT_ERR;  // the chain loops back to its start
        c = n;
        base += bcs;
    }
    fp->fptr = ofs;
    fp->clust = c;
    if (ofs > fp->fsize) {
        fp->fsize = ofs;
        fp->flag |= FA__WRITTEN;
    }
    return FR_OK;
}

static FRESULT truncate_file(FIL* fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->fsize) return FR_OK;
    FATFS* fs = fp->fs;
    DWORD rm;
    if (fp->fptr == 0) {
        rm = fp->sclust;
        fp->sclust = 0;
    } else {
        res = fk_next_link(fs, fp->clust, &rm);
        if (res != FR_OK) return res;
    }
    fp->fsize = fp->fptr;
    fp->flag |= FA__WRITTEN;
    // The shorter entry reaches the disk before any cluster is freed.
    res = sync_file(fp);
    if (res != FR_OK || !rm) return res;
    if (fp->fptr) {
        res = fk_put_fat(fs, fp->clust, CL_EOC);  // end the kept part before freeing the rest
        if (res != FR_OK) return res;
    }
    res = fk_remove_chain(fs, rm);
    if (res == FR_OK) res = fk_sync_fs(fs);
    return res;
}

// A disk or structure error leaves the file's position, buffer and chain uncertain: later
// reads, writes, seeks and truncations answer the same error until the file is closed, so
// nothing is written at a position that a failed call left behind.
static bool latched(FIL* fp, FRESULT* res) {
    *res = fp && fp->fs && fp->err ? (FRESULT)fp->err : FR_OK;
    return *res != FR_OK;
}

static FRESULT latch(FIL* fp, FRESULT res) {
    if (fp && (res == FR_DISK_ERR || res == FR_INT_ERR)) fp->err = (BYTE)res;
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    FRESULT res;
    if (latched(fp, &res)) {
        if (br) *br = 0;
        return res;
    }
    return latch(fp, read_file(fp, buff, btr, br));
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    FRESULT res;
    if (latched(fp, &res)) {
        if (bw) *bw = 0;
        return res;
    }
    return latch(fp, write_file(fp, buff, btw, bw));
}

FRESULT f_lseek(FIL* fp, DWORD ofs) {
    FRESULT res;
    return latched(fp, &res) ? res : latch(fp, seek_file(fp, ofs));
}

FRESULT f_truncate(FIL* fp) {
    FRESULT res;
    return latched(fp, &res) ? res : latch(fp, truncate_file(fp));
}
