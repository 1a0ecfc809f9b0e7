// FAT kit: creating a file system (f_mkfs).
#include "fatkit_int.h"
#include <string.h>

namespace {

struct Layout {
    BYTE  type;
    DWORD b_vol, n_vol;  // volume start and size in sectors
    DWORD spc;           // sectors per cluster
    DWORD rsv;           // reserved sectors
    DWORD fsz;           // sectors per FAT
    DWORD n_root;        // root directory sectors (FAT12/16)
    DWORD nclst;         // clusters
};

constexpr DWORD MIN_SECTORS = 128;

// Cluster size by volume size: FAT12 up to 8 MiB, FAT16 up to 1 GiB, FAT32 above.
DWORD auto_spc(DWORD n_vol) {
    static const struct { DWORD upto, spc; } table[] = {
        {16384, 8}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32},
        {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
    };
    for (const auto& t : table)
        if (n_vol <= t.upto) return t.spc;
    return 64;
}

uint64_t fat_bytes(BYTE type, uint64_t entries) {
    return type == FS_FAT12 ? (entries * 3 + 1) / 2 : entries * (type == FS_FAT16 ? 2 : 4);
}

// Lays out one FAT type; false when it does not fit at all.
bool try_type(BYTE type, DWORD blk, Layout* L) {
    L->type = type;
    L->rsv = type == FS_FAT32 ? 32 : 1;
    L->n_root = type == FS_FAT32 ? 0 : FATKIT_MKFS_ROOTENTS * DIR_ENTRY / SS;
    uint64_t avail = L->n_vol - (uint64_t)L->rsv - L->n_root;
    // FAT sized for the most clusters there could be: slightly generous, never short.
    uint64_t fsz = (fat_bytes(type, avail / L->spc + 2) + SS - 1) / SS;
    uint64_t sys = L->rsv + fsz * FATKIT_MKFS_FATS + L->n_root;
    if (blk > 1) {  // start the data area on an erase block boundary when that is cheap
        uint64_t pad = (blk - (L->b_vol + sys) % blk) % blk;
        if (pad <= L->n_vol / 32) {
            if (type == FS_FAT32) L->rsv += (DWORD)pad;
            else fsz += pad / FATKIT_MKFS_FATS;
            sys = L->rsv + fsz * FATKIT_MKFS_FATS + L->n_root;
        }
    }
    if (sys >= L->n_vol) return false;
    L->fsz = (DWORD)fsz;
    L->nclst = (DWORD)((L->n_vol - sys) / L->spc);
    return L->nclst > 0;
}

// Ends the volume after nclst clusters (a count between two FAT types).
void cap_clusters(Layout* L, DWORD nclst) {
    L->nclst = nclst;
    L->n_vol = L->rsv + L->fsz * FATKIT_MKFS_FATS + L->n_root + nclst * L->spc;
}

// The FAT type follows from the cluster count, the same rule the mount applies.
bool plan(DWORD n_sect, DWORD blk, BYTE sfd, WORD au, Layout* L) {
    L->b_vol = sfd ? 0 : FATKIT_MKFS_PART_START;
    if (n_sect <= L->b_vol || n_sect - L->b_vol < MIN_SECTORS) return false;
    L->n_vol = n_sect - L->b_vol;
    L->spc = au == 0 ? auto_spc(L->n_vol) : au <= SS ? 1 : au / SS;
    Layout l12 = *L, l16 = *L, l32 = *L;
    if (!try_type(FS_FAT12, blk, &l12)) return false;
    if (l12.nclst <= MAX_FAT12) {
        *L = l12;
        return true;
    }
    if (try_type(FS_FAT16, blk, &l16) && l16.nclst <= MAX_FAT16) {
        if (l16.nclst > MAX_FAT12) *L = l16;
        else *L = l12, cap_clusters(L, MAX_FAT12);
        return true;
    }
    if (!try_type(FS_FAT32, blk, &l32) || l32.nclst > MAX_FAT32) return false;
    if (l32.nclst > MAX_FAT16) *L = l32;
    else *L = l16, cap_clusters(L, MAX_FAT16);
    return true;
}

bool au_valid(BYTE sfd, WORD au) { return sfd <= 1 && !(au & (au - 1)); }

void chs(BYTE* p, DWORD lba) {
    DWORD cyl = lba / (255 * 63), head = lba / 63 % 255, sec = lba % 63 + 1;
    if (cyl > 1023) cyl = 1023, head = 254, sec = 63;
    p[0] = (BYTE)head;
    p[1] = (BYTE)(sec | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

FRESULT write_sector(FATFS* fs, DWORD sect) {
    return disk_write(fs->drv, fs->win, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT write_zeros(FATFS* fs, DWORD sect, DWORD n) {
    memset(fs->win, 0, SS);
    for (; n; n--, sect++)
        if (write_sector(fs, sect) != FR_OK) return FR_DISK_ERR;
    return FR_OK;
}

void build_boot(BYTE* b, const Layout& L, DWORD serial) {
    bool f32 = L.type == FS_FAT32;
    memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = f32 ? 0x58 : 0x3C;  // jump over the BPB to the boot code
    b[2] = 0x90;
    memcpy(b + BS_OEMName, "LPC1768 ", 8);
    st_word(b + BPB_BytsPerSec, SS);
    b[BPB_SecPerClus] = (BYTE)L.spc;
    st_word(b + BPB_RsvdSecCnt, (WORD)L.rsv);
    b[BPB_NumFATs] = FATKIT_MKFS_FATS;
    st_word(b + BPB_RootEntCnt, f32 ? 0 : FATKIT_MKFS_ROOTENTS);
    if (!f32 && L.n_vol < 0x10000) st_word(b + BPB_TotSec16, (WORD)L.n_vol);
    else st_dword(b + BPB_TotSec32, L.n_vol);
    b[BPB_Media] = 0xF8;  // fixed disk
    if (!f32) st_word(b + BPB_FATSz16, (WORD)L.fsz);
    st_word(b + BPB_SecPerTrk, 63);
    st_word(b + BPB_NumHeads, 255);
    st_dword(b + BPB_HiddSec, L.b_vol);
    UINT x = BS_EXT16;  // extended boot record
    if (f32) {
        st_dword(b + BPB_FATSz32, L.fsz);
        st_dword(b + BPB_RootClus, 2);
        st_word(b + BPB_FSInfo, 1);
        st_word(b + BPB_BkBootSec, 6);
        x = BS_EXT32;
    }
    b[x + BS_DrvNum] = 0x80;
    b[x + BS_BootSig] = 0x29;   // serial, label and type follow
    st_dword(b + x + BS_VolID, serial);
    memcpy(b + x + BS_VolLab, "NO NAME    ", 11);
    memcpy(b + x + BS_FilSysType, f32 ? "FAT32   " : (L.type == FS_FAT16 ? "FAT16   " : "FAT12   "), 8);
    static const BYTE halt[] = {0xF4, 0xEB, 0xFD};  // not bootable: hlt, jump back
    memcpy(b + x + BS_BootCode, halt, sizeof halt);
    st_word(b + BS_55AA, BOOT_SIGNATURE);
}

void build_fsinfo(BYTE* b, const Layout& L) {
    memset(b, 0, SS);
    st_dword(b + FSI_LeadSig, FSI_LEAD);
    st_dword(b + FSI_StrucSig, FSI_STRUC);
    st_dword(b + FSI_Free_Count, L.nclst - 1);  // all but the root directory
    st_dword(b + FSI_Nxt_Free, 3);
    st_dword(b + FSI_TrailSig, FSI_TRAIL);
}

}  // namespace

BYTE fatkit_mkfs_type(DWORD n_sect, DWORD blk, BYTE sfd, WORD au) {
    Layout L;
    if (blk == 0 || blk > 32768) blk = 1;
    return au_valid(sfd, au) && plan(n_sect, blk, sfd, au, &L) ? L.type : 0;
}

FRESULT f_mkfs(BYTE vol, BYTE sfd, WORD au) {
    if (vol >= _VOLUMES) return FR_INVALID_DRIVE;
    if (!au_valid(sfd, au)) return FR_INVALID_PARAMETER;
    FATFS* fs = fk_vol;
    if (!fs) return FR_NOT_ENABLED;
    fs->fs_type = 0;  // mounted again at the next access
    fs->drv = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    DSTATUS st = disk_initialize(fs->drv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD n_sect, blk;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &n_sect) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(fs->drv, GET_BLOCK_SIZE, &blk) != RES_OK || blk == 0 || blk > 32768) blk = 1;
    Layout L;
    if (!plan(n_sect, blk, sfd, au, &L)) return FR_MKFS_ABORTED;

    // Sector 0 goes first (the old partition table or boot sector), the new boot sector
    // and partition table last: an interrupted format leaves no volume at all, never the
    // old boot sector over half-cleared tables.
    DWORD fat = L.b_vol + L.rsv, res_n = L.n_root ? L.n_root : L.spc;
    FRESULT res = write_zeros(fs, 0, 1);
    if (res == FR_OK) res = write_zeros(fs, L.b_vol + 1, L.rsv - 1);
    for (UINT i = 0; res == FR_OK && i < (UINT)FATKIT_MKFS_FATS; i++) {
        DWORD s = fat + i * L.fsz;
        res = write_zeros(fs, s + 1, L.fsz - 1);
        if (res != FR_OK) break;
        BYTE* w = fs->win;  // entries 0 and 1 (and the root directory's on FAT32)
        if (L.type == FS_FAT12) {
            st_dword(w, 0x00FFFFF8);
        } else if (L.type == FS_FAT16) {
            st_dword(w, 0xFFFFFFF8);
        } else {
            st_dword(w, 0x0FFFFFF8);
            st_dword(w + 4, 0x0FFFFFFF);
            st_dword(w + 8, 0x0FFFFFFF);
        }
        res = write_sector(fs, s);
    }
    if (res == FR_OK) res = write_zeros(fs, fat + FATKIT_MKFS_FATS * L.fsz, res_n);
    if (res == FR_OK && L.type == FS_FAT32) {
        build_fsinfo(fs->win, L);
        res = write_sector(fs, L.b_vol + 1);
        if (res == FR_OK) res = write_sector(fs, L.b_vol + 7);
    }
    if (res != FR_OK) return res;
    build_boot(fs->win, L, get_fattime());
    if (L.type == FS_FAT32) res = write_sector(fs, L.b_vol + 6);  // the backup before the original
    if (res == FR_OK) res = write_sector(fs, L.b_vol);
    if (res == FR_OK && sfd == 0) {
        BYTE* w = fs->win;
        memset(w, 0, SS);
        BYTE* pte = w + MBR_Table;
        chs(pte + PTE_StartChs, L.b_vol);
        pte[PTE_System] = L.type == FS_FAT12 ? 0x01 : L.type == FS_FAT16 ? (L.n_vol < 0x10000 ? 0x04 : 0x06) : 0x0C;
        chs(pte + PTE_EndChs, L.b_vol + L.n_vol - 1);
        st_dword(pte + PTE_StLba, L.b_vol);
        st_dword(pte + PTE_SizLba, L.n_vol);
        st_word(w + BS_55AA, BOOT_SIGNATURE);
        res = write_sector(fs, 0);
    }
    if (res != FR_OK) return res;
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
